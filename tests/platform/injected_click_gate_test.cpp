// The gate that thins out injected presses before they reach the program's windows.
#include "platform/injected_click_gate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

namespace {

// Plays a script of events through a gate. Each word is one event: "p" an injected press, "r" an
// injected release, "P" and "R" the user's own, "M" the user's pointer motion (button 0); then the
// button, "@" and the server time in ms; for injected events "+" (must go through) or "-" (must be
// dropped); a final "*" asks for every press (the click test pad has the focus).
void Play(const std::string& script) {
  platform::InjectedClickGate gate;
  std::istringstream words(script);
  std::string word;
  while (words >> word) {
    char kind = 0, verdict = 0;
    unsigned button = 0, ms = 0;
    ASSERT_GE(std::sscanf(word.c_str(), "%c%u@%u%c", &kind, &button, &ms, &verdict), 3) << word;
    const bool press = kind == 'p' || kind == 'P';
    if (kind == 'M') {
      gate.NoteUserMotion(ms);
      continue;
    }
    if (kind == 'P' || kind == 'R') {
      gate.NoteUserButton(button, press, ms);
      continue;
    }
    const bool all_wanted = word.back() == '*';
    EXPECT_EQ(gate.Pass(button, press, ms, all_wanted), verdict == '+') << word << " in " << script;
  }
}

TEST(InjectedClickGate, PressesCloserThanTheSpacingAreDroppedWithTheirReleases) {
  // An output at 1000 per second: one press in 30 ms goes through, whichever button.
  Play("p3@1000+ r3@1000+ p3@1001- r3@1001- p3@1029- r3@1029- p3@1030+ r3@1030+ p3@1059- r3@1060- p1@1060+ r1@1061+");
  // A release follows its press, however late it comes.
  Play("p1@0+ p3@10- r1@90+ r3@95-");
  // Server time wraps after 49 days.
  Play("p1@4294967280+ r1@4294967280+ p1@5- p1@14+ r1@14+");
}

TEST(InjectedClickGate, NothingGoesThroughWhileTheUserClicksOrMovesThePointer) {
  // The user's click on Stop amid an output's clicks, the pad's wish for every press included:
  // nothing while the button is held, nor for half a second after.
  Play("p3@0+ r3@0+ P1@50 p3@60- r3@60- p3@100-* r3@100-* R1@120 p3@619- r3@619- p3@620+ r3@620+");
  // The hand on its way to the button; then it rests.
  Play("p3@0+ r3@0+ M0@10 p3@40- M0@300 p3@500- p3@799- p3@800+ r3@800+");
  // Wrapped server time.
  Play("M0@4294967000 p3@100- p3@204+");
}

TEST(InjectedClickGate, ThePadTakesEveryPressAndOddButtonsAreLeftAlone) {
  Play("p1@0+* r1@0+* p1@1+* r1@1+* p1@2- r1@2-");
  Play("p40@0+ p40@1+ r40@1+");
}

}  // namespace
