// A message from the page, then a full state message: every text posted to the page must be JSON
// in valid UTF-8, and the configuration it left must save and load back unchanged.
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fuzz_world.h"
#include "sequence/seq_play.h"
#include "sequence/seq_play_testing.h"
#include "store/store.h"
#include "ui/state_message.h"
#include "ui/ui_queue.h"
#include "ui/webview2_bridge.h"

namespace {

std::vector<std::string>& Posted() {
  static std::vector<std::string> texts;
  return texts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_world::Begin();
  StateMessage::ResetForTesting();
  WebView2Bridge::Reset();
  Store::instance = std::make_unique<Store>();
  Posted().clear();
  WebView2Bridge::ui_thread = std::this_thread::get_id();
  WebView2Bridge::web_view = [](const std::string& json) { Posted().push_back(json); };
  WebView2Bridge::ready = true;

  WebView2Bridge::OnWebMessage(std::string(fuzz_world::AsText(data, size)));
  fuzz_world::Check(SeqPlay::QuiesceForTesting(), "a sequence run did not stop");
  StateMessage::Send(true);
  for (const std::string& text : Posted()) {
    // The library's parser refuses text that is not valid UTF-8.
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    fuzz_world::Check(!parsed.is_discarded(), "a text posted to the page is not JSON in UTF-8: " + text);
  }
  Store::instance->StopSaveThread();
  fuzz_world::CheckConfigSettles();
  WebView2Bridge::Reset();
  Store::instance.reset();
  return 0;
}
