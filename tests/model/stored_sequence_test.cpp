// The library's records: each version of a sequence shares the steps it has in common with the
// one before, so an edit holds what it changed, whatever the length of the sequence.
#include "model/stored_sequence.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

Sequence Numbered(size_t steps) {
  Sequence s;
  s.id = "s1";
  for (size_t i = 0; i < steps; ++i) {
    SeqAction a;
    a.delay_ms = static_cast<int32_t>(i);
    s.actions.push_back(a);
  }
  return s;
}

// How many steps of `next` are not steps of `previous` (new allocations).
size_t NewSteps(const StoredSequence& previous, const StoredSequence& next) {
  const std::set<const SeqAction*> old([&] {
    std::set<const SeqAction*> out;
    for (const auto& step : previous.steps) out.insert(step.get());
    return out;
  }());
  size_t fresh = 0;
  for (const auto& step : next.steps) fresh += old.contains(step.get()) ? 0 : 1;
  return fresh;
}

}  // namespace

TEST(StoredSequence, AnEditCostsTheStepsItChanged) {
  struct Case {
    const char* edit;
    std::function<void(std::vector<SeqAction>&)> change;
    size_t fresh;
  };
  const Case kCases[] = {
      {"nothing", [](std::vector<SeqAction>&) {}, 0},
      {"a step moved one place", [](std::vector<SeqAction>& a) { std::swap(a[10], a[11]); }, 1},
      {"two distant steps swapped", [](std::vector<SeqAction>& a) { std::swap(a[10], a[500]); }, 2},
      {"a step changed", [](std::vector<SeqAction>& a) { a[7].x = 99; }, 1},
      {"a step added first", [](std::vector<SeqAction>& a) { a.insert(a.begin(), SeqAction{}); }, 1},
      {"a step added in the middle", [](std::vector<SeqAction>& a) { a.insert(a.begin() + 300, a[3]); }, 1},
      {"a step deleted", [](std::vector<SeqAction>& a) { a.erase(a.begin() + 42); }, 0},
      {"the last step deleted", [](std::vector<SeqAction>& a) { a.pop_back(); }, 0},
      {"a step added last", [](std::vector<SeqAction>& a) { a.push_back(SeqAction{}); }, 1},
  };
  const StoredSequencePtr first = MakeStoredSequence(Numbered(1000));
  for (const Case& c : kCases) {
    Sequence edited = first->ToSequence();
    c.change(edited.actions);
    const Sequence expected = edited;
    const StoredSequencePtr next = MakeStoredSequence(std::move(edited), first.get());
    // Step for step the sequence that was stored, only its memory shared.
    EXPECT_EQ(next->ToJson(), expected.ToJson()) << c.edit;
    EXPECT_LE(NewSteps(*first, *next), c.fresh) << c.edit;
  }
}

TEST(StoredSequence, ACopyUnderAnotherHeadSharesEveryStep) {
  const StoredSequencePtr first = MakeStoredSequence(Numbered(50));
  Sequence head = first->head;
  head.id = "s2";
  head.name = "Copy";
  const StoredSequencePtr copy = WithHead(*first, head);
  EXPECT_EQ(copy->head.name, "Copy");
  EXPECT_TRUE(copy->head.actions.empty());
  EXPECT_EQ(NewSteps(*first, *copy), 0u);
  EXPECT_EQ(copy->ToSequence().actions.size(), 50u);
}
