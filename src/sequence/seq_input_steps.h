#pragma once
// The input steps, for DoAction.
#include <atomic>
#include <string>

#include "sequence/seq_play.h"

namespace SeqPlay {

// Carries out a mouse or keyboard step; false for any other type.
bool RunInputStep(const SeqAction& step, Pb* pb);

// Puts text on the clipboard. The clipboard owner of the click engine installs it (on Linux
// the text lives only while its owner runs); null, or false, when the clipboard cannot be had.
using SetClipboardTextFn = bool (*)(const std::u16string& text);
extern std::atomic<SetClipboardTextFn> set_clipboard_text;

}  // namespace SeqPlay
