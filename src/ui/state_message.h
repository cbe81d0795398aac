#pragma once
// The page's view of the whole program in one message: {"type":"state",...}.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "model/sequence_store.h"

namespace StateMessage {

// Set by commands and by config changes; the main loop sends at its next block, and the next
// send clears it and goes out even when nothing in the message changed.
extern std::atomic<bool> push_requested;
// Sets push_requested. Any thread.
inline void RequestPush() { push_requested = true; }

// A page command came in: the page's forms wait for the state that follows it, so the next
// send goes out even when nothing in it changed. UI thread only.
void NotePageCommand();

// Builds and posts the state message (then "latencyStats" when due). Forced skips the
// background throttle and always carries "logs". UI thread only.
void Send(bool forced);

// A page document was handed to the web view; it listens only once it says so.
void PageLoading();
// The page said that it listens (its "pageReady"). Until the first time it does, the toasts and
// the notices of files kept aside wait for it, however long it takes to load: a message built
// before it listens is lost, and those are often the only word of what happened at start. UI
// thread only.
void PageListening();

// The main loop hid the web view because nobody can see the page, or showed it again. While it
// is hidden a send goes on only with news the page must not lose (forced, asked for, a switch of
// the clicker or of the runs, toasts, new log entries, a page command's answer); figures that
// would be redrawn unseen wait. The first send after the page is back posts the whole state
// whatever the throttle says. UI thread only.
void SetPageHidden(bool hidden);

// The icon of a step type in the page's list.
const char* StepIcon(uint32_t type_code);
// "[1,2,3]"; "[]" for an empty list.
std::string UIntArrayJson(const std::vector<uint32_t>& values);

// One sequence as the page lists it, steps included.
std::string SequenceJson(const Sequence& sequence, bool running, bool paused);
// One step as the page lists it.
std::string StepJson(const SeqAction& step);

// Back to the start state (tests): throttle, log version, caches, with a page that listens.
void ResetForTesting();

}  // namespace StateMessage
