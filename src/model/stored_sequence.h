#pragma once
// The sequences as the library keeps them. Each version of a sequence is made once and never
// changed, and the versions of a sequence share the steps they have in common; a snapshot of the
// whole library is a list of pointers to them. The undo history, the active profile and the saves
// hold snapshots, so an edit costs what it changed, not what the library holds.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/seq_snapshot.h"
#include "model/sequence_store.h"

struct StoredSequence {
  Sequence head;  // every field of the sequence but its steps: head.actions is empty
  std::vector<std::shared_ptr<const SeqAction>> steps;

  // The whole sequence, its steps copied.
  Sequence ToSequence() const;
  // Sequence::ToJson of the whole sequence.
  nlohmann::json ToJson() const;
};

// A version of a sequence. Its steps are those of `previous` wherever they are equal, in order: a
// step moved, added, changed or deleted costs one step, not a copy of them all.
StoredSequencePtr MakeStoredSequence(Sequence sequence, const StoredSequence* previous = nullptr);

// The same version under another head (id, name, settings): the steps are shared.
StoredSequencePtr WithHead(const StoredSequence& stored, Sequence head);

SeqSnapshot MakeSnapshot(SeqList list);

// The JSON library's pretty text (two spaces an indent) of a value, a sequence and a list of
// sequences, as each reads when it stands `depth` levels deep in a pretty text of a larger
// document: the text of every line after the first indented by two spaces per level. The same
// text as a dump of the whole document, written piece by piece: no document of the whole library
// is ever built. Throws what the library's dump throws (a text that is not UTF-8).
//
// spill, when given, is called between the steps and the sequences with the text so far: a writer
// of a file moves it to the file, so that a text of hundreds of megabytes is never held whole.
void AppendPretty(std::string& out, const nlohmann::json& value, int depth);
void AppendPretty(std::string& out, const StoredSequence& sequence, int depth, const Spill& spill = {});
void AppendPretty(std::string& out, const SeqList& list, int depth, const Spill& spill = {});

// A spill that hands the text to write whenever it holds a megabyte or more.
Spill SpillTo(const std::function<void(std::string_view piece)>& write);
