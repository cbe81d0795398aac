#pragma once
// Instances of the program in other users' sessions of this machine see each other through a
// shared folder (<public>/TavrinShared/link): each keeps a small status file there, rewritten
// every 2 s, and reads the others'. A file not rewritten for more than 12 s belongs to an
// instance that has gone and is deleted by whichever instance notices. So far the peer list only
// sets how often the link thread wakes.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace SessionLink {

// One instance's status, as its file holds it (camelCase keys, one key=value line each).
struct Status {
  std::string id;
  std::string label;
  int32_t wins = -1;
  bool winsValid = false;
  int32_t paceWins = 0;
  int64_t paceSecs = 0;
  int32_t clientCount = 0;
  bool masterOn = false;
  bool farmOn = false;
  int32_t port = 0;
  std::string token;
  std::string viewToken;
  int64_t updatedAt = 0;  // wall-clock seconds of the last write
  bool self = false;      // not written: true for this instance's own record
};

extern std::atomic<bool> running;
extern std::thread thread;
extern std::string own_id;     // "s<session>_p<pid>", set once per process
extern std::string folder;     // the link folder
extern std::string file_path;  // this instance's status file
// mutex guards own_status and peers; the file work runs without it.
extern std::mutex mutex;
extern Status own_status;
extern std::vector<Status> peers;

// Sets up the folder and the own record and starts the link thread; nothing when it runs.
void Start();
// Stops and joins the link thread and deletes the own status file.
void Stop();

// The two halves of one round of the link thread.
void WriteOwnStatus();
void ReadPeers();

// Drops every byte of 31 or less and every "=", then cuts to 40 bytes.
std::string SanitizeValue(const std::string& text);
// This instance's label: the user's login name, else "Session <session id>".
std::string MakeLabel();
// The label for a login name (UTF-8; empty when there is none): each character outside ASCII
// becomes "_", and the result is sanitised; "Session <session>" when nothing is left.
std::string LabelFor(const std::string& user_name, uint32_t session);

// The status file's text, and a status from such a text (CR LF accepted).
std::string FormatStatus(const Status& status);
Status ParseStatus(const std::string& text);

// Stops the thread and forgets the folder, id and records (for tests).
void Reset();

}  // namespace SessionLink
