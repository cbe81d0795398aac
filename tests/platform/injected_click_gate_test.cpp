// The gate that keeps the program's own input off its windows and thins out other programs'
// injected presses before they reach them, and the watch's rule of what is held back.
#include "platform/injected_click_gate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

namespace {

using platform::OwnInputSeen;
using platform::OwnInputState;

// Plays a script of events through a gate and the watch's state. Each word is one event:
//   "p" an injected press, "o" an injected press on the click test pad, "r" an injected release,
//   "P" and "R" the user's own, "M" the user's pointer motion (button 0), each followed by the
//   button, "@" and the server time in ms;
//   "k" and "u" an injected key press and release, followed by the key code;
//   injected events end in "+" (must go through) or "-" (must be dropped); a user's release ends
//   in "*" when it completes a press that the server merged into a dropped injected one;
//   what the watch sees: "E" the pointer on the program's windows, "L" off them, "O" on the pad,
//   "F" and "U" the windows take and lose the keyboard focus, "D" and "d" the pad takes and
//   loses it; "A" a send begins, "Q" nothing was sent for a while;
//   "?N" the epoch now is N; "!N" the fence of epoch N answered; "=bkq" what is held back and
//   whether it is quiet: b buttons, k keys, q quiet ('1' or '0').
void Play(const std::string& script) {
  platform::InjectedClickGate gate;
  OwnInputState state;
  OwnInputSeen seen;
  std::istringstream words(script);
  std::string word;
  while (words >> word) {
    const char kind = word[0];
    const char verdict = word.back();
    switch (kind) {
      case 'E': seen.pointer_on_own = true, seen.pointer_on_pad = false; break;
      case 'O': seen.pointer_on_own = seen.pointer_on_pad = true; break;
      case 'L': seen.pointer_on_own = seen.pointer_on_pad = false; break;
      case 'F': seen.focus_on_own = true; break;
      case 'U': seen.focus_on_own = false; break;
      case 'D': seen.pad_focused = true; break;
      case 'd': seen.pad_focused = false; break;
      case 'A': state = platform::Woken(state); break;
      case 'Q': state = platform::Quieted(state); break;
      default: break;
    }
    if (std::string("EOLFUDdA").find(kind) != std::string::npos) {
      state = platform::Watched(state, seen);
      continue;
    }
    unsigned button = 0, ms = 0;
    switch (kind) {
      case 'Q': continue;
      case '?': EXPECT_EQ(state.epoch, std::stoul(word.substr(1))) << word << " in " << script; continue;
      case '!': gate.NoteFenced(static_cast<uint32_t>(std::stoul(word.substr(1)))); continue;
      case '=':
        EXPECT_EQ(state.hold, (platform::OwnInputHold{word[1] == '1', word[2] == '1'})) << word << " in " << script;
        EXPECT_EQ(state.quiet, word[3] == '1') << word << " in " << script;
        continue;
      case 'k':
      case 'u':
        EXPECT_EQ(gate.PassKey(static_cast<uint32_t>(std::stoul(word.substr(1))), kind == 'k', state), verdict == '+')
            << word << " in " << script;
        continue;
      default: break;
    }
    ASSERT_GE(std::sscanf(word.c_str() + 1, "%u@%u", &button, &ms), 2) << word;
    if (kind == 'M') {
      gate.NoteUserMotion(ms);
    } else if (kind == 'P' || kind == 'R') {
      EXPECT_EQ(gate.NoteUserButton(button, kind == 'P', ms), verdict == '*') << word << " in " << script;
    } else {
      EXPECT_EQ(gate.Pass(button, kind != 'r', ms, state, kind == 'o'), verdict == '+') << word << " in " << script;
    }
  }
}

TEST(InjectedClickGate, AnotherProgramsPressesCloserThanTheSpacingAreDroppedWithTheirReleases) {
  // A clicker at 1000 per second while the program sends nothing of its own: one press in 30 ms
  // goes through, whichever button.
  Play(
      "=001 p3@1000+ r3@1000+ p3@1001- r3@1001- p3@1029- r3@1029- p3@1030+ r3@1030+ p3@1059- r3@1060- p1@1060+ "
      "r1@1061+");
  // A release follows its press, however late it comes.
  Play("p1@0+ p3@10- r1@90+ r3@95-");
  // Server time wraps after 49 days.
  Play("p1@4294967280+ r1@4294967280+ p1@5- p1@14+ r1@14+");
  // Odd buttons are left alone.
  Play("A p40@0+ p40@1+ r40@1+");
}

TEST(InjectedClickGate, NothingInjectedGoesThroughWhileTheUserClicksOrMovesThePointer) {
  // The user's click on Stop amid a clicker's clicks: nothing while the button is held, nor for
  // half a second after.
  Play("p3@0+ r3@0+ P1@50 p3@60- r3@60- R1@120 p3@619- r3@619- p3@620+ r3@620+");
  // The hand on its way to the button; then it rests.
  Play("p3@0+ r3@0+ M0@10 p3@40- M0@300 p3@500- p3@799- p3@800+ r3@800+");
  // Wrapped server time.
  Play("M0@4294967000 p3@100- p3@204+");
}

TEST(InjectedClickGate, WhileTheProgramSendsOnlyAFencedHoldLetsInjectedInputThrough) {
  // A send begins: whatever reaches the windows may be the program's own, held or not, until the
  // watch has held it back and the fence of that hold has answered.
  Play("A =000 ?0 p1@0- r1@0- E =100 ?1 p1@10- !1 p1@100+ r1@100+ p1@101- r1@101-");
  // The pointer leaves: the senders send again, and what reaches the windows is dropped.
  Play("A E ?1 !1 p1@0+ r1@0+ L =000 p1@100- E ?2 p1@200- !2 p1@300+");
  // Quiet again: nothing is held, and once that epoch is fenced input is another program's.
  Play("A E ?1 !1 Q =001 ?2 p1@0- !2 p1@100+ r1@100+ A ?3 p1@200-");
  // A release whose press went through before the program sent again still goes.
  Play("p1@0+ A r1@5+ p1@6-");
  // Answers that come late or twice fence nothing more.
  Play("A E ?1 !1 L E ?2 !1 p1@0- !2 p1@10+");
  // Quiet with nothing held in between needs no new fence.
  Play("A Q ?1 Q ?1 !1 p1@0+");
}

TEST(InjectedClickGate, AUsersPressMergedIntoADroppedOneComesBackWithItsRelease) {
  // The user pressed while the program's own press held the button: the server delivered only
  // that press (dropped) and then the user's release.
  Play("A p1@0- R1@80*");
  // A release the user's own press began, or with nothing dropped before it, is an ordinary one.
  Play("A p1@0- P1@10 R1@80");
  Play("A R1@80");
  // Once the injected press's own release came, the next user release ends nothing merged.
  Play("A p1@0- r1@1- R1@80");
  // Another button's dropped press merges nothing into this one.
  Play("A p3@0- R1@80 R3@90*");
}

TEST(InjectedClickGate, ThePadTakesTheProgramsInputWhileItHasTheFocus) {
  // Focused, the pointer on it: nothing is held back and every press on it goes through, spacing
  // or not; the user's own hand still stops them. A press elsewhere is dropped.
  Play("A D O =000 o1@0+ r1@0+ o1@1+ r1@1+ p1@2- P1@3 o1@4- R1@5");
  // Focused, the pointer elsewhere on the page: the clicks are held back and fenced.
  Play("A D O ?0 E =100 ?1 p1@0- !1 p1@100+ r1@100+ p1@101- O o1@102+ r1@102+");
  // Not focused: the pad is like any other place.
  Play("A O =100 ?1 o1@0- !1 o1@10+");
  // The pad losing the focus under the pointer begins a hold.
  Play("A D O ?0 d =100 ?1 o1@0-");
  // Its keys: the pad with the focus takes them, losing it begins a hold of the window's keys.
  Play("A F D =000 k38+ d =010 ?2 k39- u38+ !2 k39+");
}

TEST(InjectedClickGate, TheProgramsOwnKeysAreDroppedUntilTheFocusHoldIsFenced) {
  // The window takes the focus: keys on their way are dropped with their releases, a key whose
  // press went before stays whole, and after the fence keys are another program's.
  Play("k38+ A k39- F =010 ?1 u39- u38+ k40- !1 k40+ u40+");
  // Keys and clicks hold apart, but share epochs: a later pointer hold waits for its own fence.
  Play("A F ?1 !1 E ?2 k38- p1@0- !2 k38+ p1@10+");
  // Out of range codes are left alone.
  Play("A k300+ u300+");
}

// What the program's own records hold back: presses, never releases or moves.
TEST(OwnInputHold, OnlyPressesAreHeldBack) {
  using platform::Holding;
  using platform::Input;
  auto mouse = [](uint32_t flags) {
    Input r;
    r.type = platform::INPUT_MOUSE;
    r.mi.flags = flags;
    return r;
  };
  auto key = [](uint32_t flags) {
    Input r;
    r.type = platform::INPUT_KEYBOARD;
    r.ki.flags = flags;
    r.ki.vk = 65;
    return r;
  };
  constexpr uint32_t kMove = platform::MOUSEEVENTF_MOVE | platform::MOUSEEVENTF_ABSOLUTE;
  struct Case {
    const char* name;
    Input record;
    platform::OwnInputHold hold;
    Holding holding;
    uint32_t flags_left;  // of a mouse record that partly goes
  };
  const Case kCases[] = {
      {"a press while the pointer is on us", mouse(platform::MOUSEEVENTF_LEFTDOWN), {true, false}, Holding::kHeld, 0},
      {"a release", mouse(platform::MOUSEEVENTF_LEFTUP), {true, false}, Holding::kGoes, 0},
      {"a whole click in one record",
       mouse(platform::MOUSEEVENTF_RIGHTDOWN | platform::MOUSEEVENTF_RIGHTUP),
       {true, false},
       Holding::kHeld,
       0},
      {"a move and a press", mouse(kMove | platform::MOUSEEVENTF_LEFTDOWN), {true, false}, Holding::kPartHeld, kMove},
      {"a release of one button and a press of another",
       mouse(platform::MOUSEEVENTF_LEFTUP | platform::MOUSEEVENTF_MIDDLEDOWN),
       {true, false},
       Holding::kPartHeld,
       platform::MOUSEEVENTF_LEFTUP},
      {"the wheel", mouse(platform::MOUSEEVENTF_WHEEL), {true, false}, Holding::kHeld, 0},
      {"a move alone", mouse(kMove), {true, true}, Holding::kGoes, 0},
      {"a press with only keys held", mouse(platform::MOUSEEVENTF_LEFTDOWN), {false, true}, Holding::kGoes, 0},
      {"a key press while the window has the focus", key(0), {false, true}, Holding::kHeld, 0},
      {"a key release", key(platform::KEYEVENTF_KEYUP), {false, true}, Holding::kGoes, 0},
      {"a key press with only clicks held", key(0), {true, false}, Holding::kGoes, 0},
  };
  for (const Case& c : kCases) {
    Input record = c.record;
    EXPECT_EQ(platform::HoldPresses(record, c.hold), c.holding) << c.name;
    if (c.holding == Holding::kPartHeld) {
      EXPECT_EQ(record.mi.flags, c.flags_left) << c.name;
    }
  }
}

TEST(InjectedClickGate, TheWatchesStateCrossesThreadsAsOneWord) {
  for (const OwnInputState& s : {OwnInputState{}, OwnInputState{{true, false}, true, false, 7},
                                 OwnInputState{{false, true}, false, true, 0xFFFFFFFFu}}) {
    EXPECT_EQ(platform::Unpacked(platform::Packed(s)), s);
  }
}

}  // namespace
