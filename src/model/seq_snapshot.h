#pragma once
// The names of the library's shared records, for headers that pass snapshots along without
// looking into them (model/stored_sequence.h has the records).
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct StoredSequence;
using StoredSequencePtr = std::shared_ptr<const StoredSequence>;
using SeqList = std::vector<StoredSequencePtr>;
// The library at one moment. Never null where a snapshot is handed over.
using SeqSnapshot = std::shared_ptr<const SeqList>;

// Called by a writer of a long text with the text so far, which it may move elsewhere (a file).
using Spill = std::function<void(std::string& out)>;
