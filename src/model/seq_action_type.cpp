#include <array>
#include <string>
#include <unordered_map>

#include "model/sequence_store.h"

namespace {

// Indexed by code.
constexpr std::array<const char*, kSeqActionTypeCount> kTypeNames = {
    "Delay",
    "MouseMove",
    "MouseLeftClick",
    "MouseRightClick",
    "MouseMiddleClick",
    "MouseLeftDown",
    "MouseLeftUp",
    "MouseRightDown",
    "MouseRightUp",
    "MouseScroll",
    "KeyPress",
    "KeyDown",
    "KeyUp",
    "TypeText",
    "ColorDetect",
    "ImageDetect",
    "TextDetect",
    "MouseDoubleClick",
    "Webhook",
    "RunSequence",
    "IfSkip",
    "ScrollToColor",
    "MultiKeyCombo",
    "PixelChange",
    "LoopBegin",
    "LoopEnd",
    "FocusProcess",
    "KillProcess",
    "RandomDelay",
    "WaitForWindow",
    "WaitForProcessExit",
    "MouseJitter",
    "SaveMousePos",
    "RestoreMousePos",
    "ClickAtColor",
    "SetClipboard",
    "PasteClipboard",
    "WaitForColor",
    "WaitForImage",
    "FindAndClick",
    "LoopBreak",
    "LoopContinue",
    "StopSequence",
    "SetVar",
    "IncrVar",
    "IfVar",
    "RandomVar",
    "SoundBeep",
    "LaunchProgram",
    "WindowAction",
    "ShowTooltip",
    "ProcessWindowAction",
};

// Built once on first use (thread-safe static initialisation) and only read afterwards, so any
// thread may look names up, also while another thread makes the first call.
const std::unordered_map<std::string_view, SeqActionType>& NameTable() {
  static const auto table = [] {
    std::unordered_map<std::string_view, SeqActionType> t;
    for (size_t code = 0; code < kTypeNames.size(); ++code) {
      t.emplace(kTypeNames[code], static_cast<SeqActionType>(code));
    }
    return t;
  }();
  return table;
}

}  // namespace

bool SeqActionTypeFromName(std::string_view name, SeqActionType& out) {
  const auto& table = NameTable();
  const auto it = table.find(name);
  if (it == table.end()) return false;
  out = it->second;
  return true;
}

const char* SeqActionTypeName(SeqActionType type) {
  const auto code = static_cast<size_t>(type);
  return code < kTypeNames.size() ? kTypeNames[code] : kTypeNames[0];
}
