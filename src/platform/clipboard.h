#pragma once
// The system clipboard, as UTF-8 text.
#include <string>

namespace platform {

// How long a read waits for the clipboard's owner to answer.
inline constexpr int kClipboardReadTimeoutMs = 500;

// Makes the text the clipboard's content. This program keeps serving it to other programs until
// one of them puts something else on the clipboard. False when the clipboard could not be taken
// (no display, or another program took it back at once); nothing changes then.
bool SetClipboardText(const std::string& text);

// The clipboard's text. False when there is none to be had: no owner, no text form, or no answer
// within kClipboardReadTimeoutMs. A text that is not UTF-8 (the Latin-1 form) is converted.
bool GetClipboardText(std::string* text);

}  // namespace platform
