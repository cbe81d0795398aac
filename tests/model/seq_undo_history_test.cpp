/*
 * Checks the undo and redo sides of the sequence history, using snapshots that are told apart by
 * their sequence names. The caller passes its current snapshot to Undo or Redo, which stores it on
 * the opposite side and returns the one to show. A Push records the state before a change and
 * empties the redo side.
 */
#include "model/seq_undo_history.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A snapshot of sequences with these names.
SeqSnapshot Snap(std::vector<std::string> names) {
  SeqList list;
  for (std::string& name : names) {
    Sequence s;
    s.name = std::move(name);
    list.push_back(MakeStoredSequence(std::move(s)));
  }
  return MakeSnapshot(std::move(list));
}

std::vector<std::string> Names(const std::optional<SeqSnapshot>& snapshot) {
  std::vector<std::string> names;
  // Keeps "nothing to undo" apart from a snapshot that holds no sequences, which gives an empty
  // list.
  if (!snapshot) return {"(none)"};
  for (const StoredSequencePtr& s : **snapshot) names.push_back(s->head.name);
  return names;
}

using Names_ = std::vector<std::string>;

}  // namespace

TEST(SeqUndoHistory, UndoAndRedoWalkBothWays) {
  SeqUndoHistory h;
  EXPECT_FALSE(h.Undo(Snap({"now"})).has_value());
  EXPECT_EQ(h.RedoDepth(), 0u);  // an empty undo stores nothing

  h.Push(Snap({}));     // before change 1
  h.Push(Snap({"a"}));  // before change 2
  const SeqSnapshot now = Snap({"a", "b"});
  const auto u1 = h.Undo(now);
  EXPECT_EQ(Names(u1), Names_{"a"});
  const auto u2 = h.Undo(*u1);
  EXPECT_EQ(Names(u2), Names_{});
  EXPECT_EQ(h.UndoDepth(), 0u);
  EXPECT_EQ(h.RedoDepth(), 2u);
  EXPECT_EQ(Names(h.Redo(*u2)), Names_{"a"});
  const auto back = h.Redo(Snap({"a"}));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, now);  // the very snapshot, not a copy
  EXPECT_FALSE(h.Redo(now).has_value());

  // Both undo entries are back after the two redos, so this puts one snapshot on the redo side for
  // Push to discard.
  h.Undo(now);
  h.Push(Snap({"x"}));  // a new change ends the redo branch
  EXPECT_EQ(h.RedoDepth(), 0u);
  EXPECT_FALSE(h.Redo(now).has_value());
}

TEST(SeqUndoHistory, NeitherSideHoldsMoreThanFifty) {
  SeqUndoHistory h;
  for (int i = 0; i < 51; ++i) h.Push(Snap({std::to_string(i)}));
  EXPECT_EQ(h.UndoDepth(), 50u);
  std::optional<SeqSnapshot> last;
  for (int i = 0; i < 50; ++i) last = h.Undo(Snap({"cur"}));
  // Pushes 0 to 50 make 51 entries and the oldest goes, so the fiftieth undo reaches 1.
  EXPECT_EQ(Names(last), Names_{"1"});  // snapshot 0 was dropped
  EXPECT_EQ(h.UndoDepth(), 0u);
  EXPECT_EQ(h.RedoDepth(), 50u);
  EXPECT_FALSE(h.Undo(Snap({"cur"})).has_value());
  for (int i = 0; i < 50; ++i) h.Redo(Snap({std::to_string(i)}));
  EXPECT_EQ(h.UndoDepth(), 50u);
  EXPECT_EQ(h.RedoDepth(), 0u);
  h.Clear();
  EXPECT_EQ(h.UndoDepth() + h.RedoDepth(), 0u);
}
