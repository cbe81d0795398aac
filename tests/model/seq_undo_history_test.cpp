#include "model/seq_undo_history.h"

#include <gtest/gtest.h>

using nlohmann::json;

TEST(SeqUndoHistory, UndoAndRedoWalkBothWays) {
  SeqUndoHistory h;
  EXPECT_FALSE(h.Undo(json::array({"now"})).has_value());
  EXPECT_EQ(h.RedoDepth(), 0u);  // an empty undo stores nothing

  h.Push(json::array());       // before change 1
  h.Push(json::array({"a"}));  // before change 2
  const json now = json::array({"a", "b"});
  const auto u1 = h.Undo(now);
  ASSERT_TRUE(u1);
  EXPECT_EQ(*u1, json::array({"a"}));
  const auto u2 = h.Undo(*u1);
  EXPECT_EQ(*u2, json::array());
  EXPECT_EQ(h.UndoDepth(), 0u);
  EXPECT_EQ(h.RedoDepth(), 2u);
  EXPECT_EQ(*h.Redo(*u2), json::array({"a"}));
  EXPECT_EQ(*h.Redo(json::array({"a"})), now);
  EXPECT_FALSE(h.Redo(now).has_value());

  h.Undo(now);
  h.Push(json::array({"x"}));  // a new change ends the redo branch
  EXPECT_EQ(h.RedoDepth(), 0u);
  EXPECT_FALSE(h.Redo(now).has_value());
}

TEST(SeqUndoHistory, NeitherSideHoldsMoreThanFifty) {
  SeqUndoHistory h;
  for (int i = 0; i < 51; ++i) h.Push(json(i));
  EXPECT_EQ(h.UndoDepth(), 50u);
  std::optional<json> last;
  for (int i = 0; i < 50; ++i) last = h.Undo(json("cur"));
  EXPECT_EQ(*last, json(1));  // snapshot 0 was dropped
  EXPECT_EQ(h.UndoDepth(), 0u);
  EXPECT_EQ(h.RedoDepth(), 50u);
  EXPECT_FALSE(h.Undo(json("cur")).has_value());
  for (int i = 0; i < 50; ++i) h.Redo(json(i));
  EXPECT_EQ(h.UndoDepth(), 50u);
  EXPECT_EQ(h.RedoDepth(), 0u);
  h.Clear();
  EXPECT_EQ(h.UndoDepth() + h.RedoDepth(), 0u);
}
