#pragma once
// The machine-wide folder that instances in every user's session can write, and who this
// session's user is.
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The public folder: $PUBLIC when it holds 1 to 259 characters, else /tmp.
std::string PublicFolder();

// Creates one folder that every user may write and only a file's owner may remove from (mode
// 1777). An existing entry is used only when it is a folder and not a symbolic link. True when
// the folder can be used.
bool MakeSharedFolder(const std::string& path);

// The login session's id: on Linux the real user id, which is what tells sessions apart.
uint32_t LogonSessionId();

// The login name of the real user; false when the user database has none.
bool LoginName(std::string* name);

// Replaces path's content with bytes, readable by every user: the bytes go to a new file
// path + ".XXXXXX" (created exclusively, so no link is followed) and are renamed over path. False
// when anything fails; no temporary file remains then.
bool WriteSharedFile(const std::string& path, std::string_view bytes);

}  // namespace platform
