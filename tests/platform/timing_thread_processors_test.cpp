// Where the click engine and the input sender run: one processor of the start set when raised to
// a real-time policy, the whole start set when not.
#include <gtest/gtest.h>

#include <vector>

#include "platform/threads.h"

namespace {

TEST(TimingThreadProcessors, OnlyARealtimeThreadIsPinnedAndAlwaysWithinTheStartSet) {
  struct Case {
    bool realtime;
    std::vector<int> start;
    int from_last;
    std::vector<int> expected;
  };
  const Case cases[] = {
      // Raised: the sender takes the highest processor, the engine the one below.
      {true, {0, 1, 2, 3, 4, 5, 6, 7}, 0, {7}},
      {true, {0, 1, 2, 3, 4, 5, 6, 7}, 1, {6}},
      // Started on two processors (not the highest of the machine): pinned within them.
      {true, {2, 5}, 0, {5}},
      {true, {2, 5}, 1, {2}},
      // One processor: both threads share it.
      {true, {3}, 0, {3}},
      {true, {3}, 1, {3}},
      // Not raised (an ordinary user): the whole start set, never one processor of it, never more.
      {false, {0, 1, 2, 3, 4, 5, 6, 7}, 0, {0, 1, 2, 3, 4, 5, 6, 7}},
      {false, {6, 7}, 0, {6, 7}},
      {false, {6, 7}, 1, {6, 7}},
      {false, {4}, 1, {4}},
      // The start set could not be read: nothing to choose, the thread is left as it is.
      {true, {}, 0, {}},
      {false, {}, 1, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::TimingThreadProcessors(c.realtime, c.start, c.from_last), c.expected)
        << "realtime " << c.realtime << ", " << c.start.size() << " processors, from_last " << c.from_last;
  }
}

}  // namespace
