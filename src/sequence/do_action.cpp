// One step that the run loop hands on: the input steps and the detection and system steps; the
// types that the loop carries out itself do nothing.
#include <mutex>

#include "engine/clipboard_cycle.h"
#include "engine/input_sender.h"
#include "model/shared_helpers.h"
#include "platform/input.h"
#include "sequence/detection_steps.h"
#include "sequence/seq_input_steps.h"
#include "sequence/seq_internal.h"
#include "sequence/seq_play.h"

namespace SeqPlay {
namespace {

const Pb* RecordOf(const RunView* run) { return run ? static_cast<const Pb*>(run->record) : nullptr; }

// The detection steps reach the run's waits, clicks, wheel and webhooks through these.
void InstallStepServices() {
  static std::once_flag once;
  std::call_once(once, [] {
    StepServices services;
    services.precise_sleep = [](int32_t ms, const RunView* run) { PreciseSleep(ms, RecordOf(run)); };
    services.click_at = [](int32_t x, int32_t y, int kind) { ClickAt(x, y, kind); };
    services.move_cursor = [](int32_t x, int32_t y) {
      platform::Input move = detail::AbsoluteMove(x, y);  // untagged, sent directly
      platform::SendInput(1, &move, platform::kInputSize);
    };
    services.wheel_notch = [](int32_t delta) {
      platform::Input notch = detail::MouseRecord(platform::MOUSEEVENTF_WHEEL, static_cast<uint32_t>(delta));
      notch.mi.extra_info = InputSender::ExtraInfo();
      detail::SendLocked({notch});
    };
    services.webhook = [](const std::string& url, const std::string& message) {
      int32_t counter = 0;  // each post expands its template from a counter of 0
      SpawnWebhookThread(Utf8ToWide(url), WebhookBody(ClipboardCycle::ExpandTemplate(message, counter)));
    };
    SetStepServices(std::move(services));
  });
}

}  // namespace

bool DoAction(const SeqAction& step, Pb* pb) {
  if (RunInputStep(step, pb)) return false;
  if (IsDetectionStep(step.type)) {
    InstallStepServices();
    if (!pb) return RunDetectionStep(step, nullptr);
    const RunView view = ViewOf(*pb);
    return RunDetectionStep(step, &view);
  }
  return false;
}

}  // namespace SeqPlay
