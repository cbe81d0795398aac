// The rule that gives characters a keyboard lacks its spare key codes, and its bookkeeping of the
// threads that type.
#include "platform/spare_key_codes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::ChooseSpareCodes;
using platform::kSpareCodeSettleNs;
using platform::SpareChoice;
using platform::SpareCode;
using platform::SpareKeyCodes;

constexpr int64_t kNow = 10'000'000'000;
constexpr int64_t kMs = 1'000'000;

TEST(SpareKeyCodes, EmptyCodesFirstThenTheLeastRecentlyUsedAfterTheirSettle) {
  struct Bind {
    unsigned code;
    uint32_t character, replaced;
  };
  struct Case {
    const char* name;
    std::vector<uint32_t> missing;
    std::vector<unsigned> empty;
    std::vector<SpareCode> bound;
    std::vector<uint32_t> wanted;
    std::vector<Bind> binds;
    std::vector<uint32_t> left_out;
    int64_t not_before;
  };
  const Case kCases[] = {
      {"empty codes, in the keyboard's order",
       {'a', 'b'},
       {250, 249, 248},
       {{200, 'x', 0, false}},
       {'a', 'b'},
       {{250, 'a', 0}, {249, 'b', 0}},
       {},
       kNow},
      {"the least recently used first, once its settle has passed",
       {'a', 'b'},
       {},
       {{200, 'x', kNow - 10 * kMs, false}, {201, 'y', kNow - 100 * kMs, false}, {202, 'z', kNow - 5 * kMs, false}},
       {'a', 'b'},
       {{201, 'a', 'y'}, {200, 'b', 'x'}},
       {},
       kNow + 40 * kMs},
      {"a code long unused is taken at once",
       {'a'},
       {},
       {{200, 'x', kNow - 60 * kMs, false}},
       {'a'},
       {{200, 'a', 'x'}},
       {},
       kNow},
      {"empty codes before bound ones",
       {'a', 'b', 'c'},
       {250},
       {{200, 'x', 0, false}},
       {'a', 'b', 'c'},
       {{250, 'a', 0}, {200, 'b', 'x'}},
       {'c'},
       kNow},
      {"never a code another thread types with, nor one of the characters wanted now",
       {'a', 'b'},
       {},
       {{200, 'x', 0, true}, {201, 'y', 0, false}, {202, 'z', kNow, false}},
       {'a', 'b', 'y'},
       {{202, 'a', 'z'}},
       {'b'},
       kNow + kSpareCodeSettleNs},
  };
  for (const Case& c : kCases) {
    const SpareChoice choice = ChooseSpareCodes(c.missing, c.empty, c.bound, c.wanted, kNow);
    ASSERT_EQ(choice.binds.size(), c.binds.size()) << c.name;
    for (size_t i = 0; i < c.binds.size(); ++i) {
      EXPECT_EQ(choice.binds[i].code, c.binds[i].code) << c.name << " #" << i;
      EXPECT_EQ(choice.binds[i].character, c.binds[i].character) << c.name << " #" << i;
      EXPECT_EQ(choice.binds[i].replaced, c.binds[i].replaced) << c.name << " #" << i;
    }
    EXPECT_EQ(choice.left_out, c.left_out) << c.name;
    EXPECT_EQ(choice.not_before, c.not_before) << c.name;
  }
}

// A keyboard of a few spare codes on a clock the test moves. A sleep can be made to wait for the
// test, to see what other threads do meanwhile.
class TestKeyboard final : public SpareKeyCodes::Keyboard {
 public:
  explicit TestKeyboard(unsigned spare_codes) : spare_codes_(spare_codes) {}

  bool Read() override { return true; }
  std::vector<unsigned> EmptyCodes() override {
    std::lock_guard lock(mutex_);
    std::vector<unsigned> empty;
    for (unsigned code = spare_codes_; code >= 1; --code) {
      if (!map_.contains(code)) empty.push_back(code);
    }
    return empty;
  }
  bool Holds(unsigned code, uint32_t character) override { return CharacterAt(code) == character; }
  bool Bindable(uint32_t) override { return true; }
  bool Write(const std::vector<SpareChoice::Bind>& binds) override {
    std::lock_guard lock(mutex_);
    for (const auto& bind : binds) {
      if (bind.character) {
        map_[bind.code] = bind.character;
      } else {
        map_.erase(bind.code);
      }
    }
    ++writes_;
    return true;
  }
  int64_t Now() override { return now_.load(); }
  void SleepUntil(int64_t when) override {
    std::unique_lock lock(mutex_);
    ++sleepers_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !hold_sleeps_; });
    --sleepers_;
    now_ = std::max(now_.load(), when);
  }

  uint32_t CharacterAt(unsigned code) {
    std::lock_guard lock(mutex_);
    const auto found = map_.find(code);
    return found == map_.end() ? 0 : found->second;
  }
  unsigned CodeOf(uint32_t character) {
    std::lock_guard lock(mutex_);
    for (const auto& [code, c] : map_) {
      if (c == character) return code;
    }
    return 0;
  }
  int Writes() {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  void Advance(int64_t nanos) { now_ += nanos; }
  void HoldSleeps(bool hold) {
    std::lock_guard lock(mutex_);
    hold_sleeps_ = hold;
    changed_.notify_all();
  }
  bool WaitForSleeper() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return sleepers_ > 0; });
  }

 private:
  const unsigned spare_codes_;
  std::atomic<int64_t> now_{kNow};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<unsigned, uint32_t> map_;
  int writes_ = 0;
  int sleepers_ = 0;
  bool hold_sleeps_ = false;
};

bool Ready(SpareKeyCodes& spares, TestKeyboard& keyboard, SpareKeyCodes::Typist typist, std::u32string text) {
  return spares.Ready(keyboard, typist, std::vector<uint32_t>(text.begin(), text.end()),
                      [&](uint32_t c) { return keyboard.CodeOf(c); });
}

// The characters a thread is typing keep their codes until it readies another text or ends; the
// other thread's text gets by with the codes left, its own characters taking turns on them.
TEST(SpareKeyCodes, ATextBeingTypedKeepsItsCodesFromOtherThreads) {
  SpareKeyCodes spares;
  TestKeyboard keyboard(3);
  const SpareKeyCodes::Typist first = spares.NewTypist(), second = spares.NewTypist();
  EXPECT_TRUE(Ready(spares, keyboard, first, U"ab"));
  keyboard.Advance(kSpareCodeSettleNs);
  EXPECT_TRUE(Ready(spares, keyboard, second, U"cd"));
  EXPECT_EQ(keyboard.Writes(), 2);
  EXPECT_NE(keyboard.CodeOf('c'), 0u);
  EXPECT_EQ(keyboard.CodeOf('d'), 0u) << "no code left that nobody types with";
  // The second text's next call types d: c's code is taken, once its settle has passed.
  const unsigned c_code = keyboard.CodeOf('c');
  keyboard.Advance(kMs);
  EXPECT_TRUE(Ready(spares, keyboard, second, U"d"));
  EXPECT_EQ(keyboard.CharacterAt(c_code), 'd');
  EXPECT_EQ(keyboard.Now(), kNow + kSpareCodeSettleNs + kSpareCodeSettleNs) << "slept out c's settle";
  EXPECT_NE(keyboard.CodeOf('a'), 0u);
  EXPECT_NE(keyboard.CodeOf('b'), 0u);
  EXPECT_FALSE(Ready(spares, keyboard, first, U"ba")) << "still bound: no change";

  // Once the first thread has ended, its codes are free for others.
  spares.Forget(first);
  keyboard.Advance(kSpareCodeSettleNs);
  EXPECT_TRUE(Ready(spares, keyboard, second, U"ef"));
  EXPECT_NE(keyboard.CodeOf('e'), 0u);
  EXPECT_NE(keyboard.CodeOf('f'), 0u);
  EXPECT_EQ(spares.Bound(), 3u);

  spares.Release(keyboard);
  EXPECT_EQ(keyboard.EmptyCodes().size(), 3u);
  EXPECT_EQ(spares.Bound(), 0u);
}

// A thread that waits out a code's settle holds no lock meanwhile: another thread binds an empty
// code and types on. A third that needs the very character being bound waits for that change and
// is told that the map changed.
TEST(SpareKeyCodes, TheSettleIsSleptWithoutTheLock) {
  SpareKeyCodes spares;
  TestKeyboard keyboard(2);
  const SpareKeyCodes::Typist first = spares.NewTypist(), second = spares.NewTypist(), third = spares.NewTypist();
  ASSERT_TRUE(Ready(spares, keyboard, first, U"x"));
  keyboard.Advance(kMs);
  ASSERT_TRUE(Ready(spares, keyboard, third, U"y"));  // the last empty code
  spares.Forget(first);
  spares.Forget(third);
  // x's code is the least recently used; its settle is still to come.
  keyboard.HoldSleeps(true);
  std::atomic<bool> rebound{false};
  std::thread rebinding([&] {
    Ready(spares, keyboard, second, U"z");
    rebound = true;
  });
  ASSERT_TRUE(keyboard.WaitForSleeper());
  EXPECT_FALSE(Ready(spares, keyboard, spares.NewTypist(), U"y")) << "y is bound: typed without waiting";

  int writes_seen = -1;
  bool told = false;
  std::thread waiting([&] {
    told = Ready(spares, keyboard, third, U"z");
    writes_seen = keyboard.Writes();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(rebound.load());
  keyboard.HoldSleeps(false);
  rebinding.join();
  waiting.join();
  EXPECT_EQ(keyboard.CharacterAt(keyboard.CodeOf('z')), 'z');
  EXPECT_EQ(keyboard.CodeOf('x'), 0u);
  EXPECT_TRUE(told);
  EXPECT_EQ(writes_seen, 3) << "returned once z was bound";
}

}  // namespace
