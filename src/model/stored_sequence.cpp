#include "model/stored_sequence.h"

#include <utility>

namespace {

void AppendIndent(std::string& out, int depth) { out.append(static_cast<size_t>(depth) * 2, ' '); }

// A pretty text of depth 0, as it reads `depth` levels deep: JSON strings hold no raw line feed,
// so every line feed of the text ends a line.
void AppendReindented(std::string& out, const std::string& text, int depth) {
  size_t start = 0;
  for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
    out.append(text, start, nl + 1 - start);
    AppendIndent(out, depth);
    start = nl + 1;
  }
  out.append(text, start, std::string::npos);
}

}  // namespace

Sequence StoredSequence::ToSequence() const {
  Sequence whole = head;
  // Room for the one step that an edit of the copy most often adds.
  whole.actions.reserve(steps.size() + 1);
  for (const auto& step : steps) whole.actions.push_back(*step);
  return whole;
}

nlohmann::json StoredSequence::ToJson() const {
  nlohmann::json j = head.ToJson();
  nlohmann::json& list = j["actions"];
  for (const auto& step : steps) list.push_back(step->ToJson());
  return j;
}

StoredSequencePtr MakeStoredSequence(Sequence sequence, const StoredSequence* previous) {
  auto stored = std::make_shared<StoredSequence>();
  std::vector<SeqAction> actions = std::move(sequence.actions);
  sequence.actions.clear();
  stored->head = std::move(sequence);
  stored->steps.reserve(actions.size());
  static const std::vector<std::shared_ptr<const SeqAction>> kNone;
  const auto& old = previous ? previous->steps : kNone;
  // Walks both lists once; a step equal to the old one at the same place, or one place on (one
  // deleted), is taken over; a new step equal to the old one only one place on (one inserted)
  // keeps the old lists in step.
  size_t j = 0;
  for (size_t k = 0; k < actions.size(); ++k) {
    const SeqAction& step = actions[k];
    if (j < old.size() && *old[j] == step) {
      stored->steps.push_back(old[j++]);
    } else if (j + 1 < old.size() && *old[j + 1] == step) {
      stored->steps.push_back(old[j + 1]);
      j += 2;
    } else {
      const bool inserted = j < old.size() && k + 1 < actions.size() && actions[k + 1] == *old[j];
      stored->steps.push_back(std::make_shared<const SeqAction>(std::move(actions[k])));
      if (!inserted) ++j;
    }
  }
  return stored;
}

StoredSequencePtr WithHead(const StoredSequence& stored, Sequence head) {
  auto copy = std::make_shared<StoredSequence>();
  head.actions.clear();
  copy->head = std::move(head);
  copy->steps = stored.steps;
  return copy;
}

SeqSnapshot MakeSnapshot(SeqList list) { return std::make_shared<const SeqList>(std::move(list)); }

void AppendPretty(std::string& out, const nlohmann::json& value, int depth) {
  AppendReindented(out, value.dump(2), depth);
}

void AppendPretty(std::string& out, const StoredSequence& sequence, int depth, const Spill& spill) {
  // "actions" is the first key of a sequence: the head's text with its empty list, and the steps
  // put in that list's place.
  const std::string head = sequence.head.ToJson().dump(2);
  constexpr std::string_view kEmptyActions = "{\n  \"actions\": []";
  if (sequence.steps.empty()) {
    AppendReindented(out, head, depth);
    return;
  }
  if (head.compare(0, kEmptyActions.size(), kEmptyActions) != 0) {
    // Another key before "actions": the whole sequence in one piece.
    AppendReindented(out, sequence.ToJson().dump(2), depth);
    return;
  }
  out += "{\n";
  AppendIndent(out, depth + 1);
  out += "\"actions\": [";
  for (size_t i = 0; i < sequence.steps.size(); ++i) {
    out += i == 0 ? "\n" : ",\n";
    AppendIndent(out, depth + 2);
    AppendPretty(out, sequence.steps[i]->ToJson(), depth + 2);
    if (spill) spill(out);
  }
  out += '\n';
  AppendIndent(out, depth + 1);
  out += ']';
  AppendReindented(out, head.substr(kEmptyActions.size()), depth);
}

void AppendPretty(std::string& out, const SeqList& list, int depth, const Spill& spill) {
  if (list.empty()) {
    out += "[]";
    return;
  }
  out += '[';
  for (size_t i = 0; i < list.size(); ++i) {
    out += i == 0 ? "\n" : ",\n";
    AppendIndent(out, depth + 1);
    AppendPretty(out, *list[i], depth + 1, spill);
    if (spill) spill(out);
  }
  out += '\n';
  AppendIndent(out, depth);
  out += ']';
}

Spill SpillTo(const std::function<void(std::string_view piece)>& write) {
  return [write](std::string& out) {
    constexpr size_t kPiece = 1 << 20;
    if (out.size() < kPiece) return;
    write(out);
    out.clear();
  };
}
