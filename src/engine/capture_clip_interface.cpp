// Stand-ins for key capture and the clipboard cycle until those land: the engine links against
// these names. Delete this file when the real ones are merged.
#include "engine/clipboard_cycle.h"
#include "engine/key_capture.h"

KeyCapture g_key_capture;

namespace ClipboardCycle {

void PasteNext(uint64_t& position, Config& config) {
  if (!config.enabled || config.snippets.empty()) return;
  position = (position % config.snippets.size() + 1) % config.snippets.size();
}

}  // namespace ClipboardCycle
