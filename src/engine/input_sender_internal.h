#pragma once
// What the engine's side of the input sender (input_sender.cpp) and the sender's thread
// (sender_thread.cpp) share. Nothing outside those two files includes it.
#include <cstdint>

#include "engine/input_sender.h"

namespace InputSender {

inline constexpr uint32_t kRingMask = kRingSlots - 1;

// Hands records to the system, keeping the wheel counts; with `ask`, the question whether the
// system has taken them goes with them. The count the system took.
uint32_t SystemSend(uint32_t count, const Input* records, bool ask = false);
// In the trace: input handed to the system from `began` (steady nanoseconds) on.
void TraceSent(const Input* records, uint32_t inserted, int64_t began);
// HeldButtons after the records went.
void NoteHeld(const Input* records, uint32_t count);
// A click whose records the system has taken, with its trace bits (Slot::click_bits).
void CountClick(uint64_t output, uint32_t bits);
// The sender thread's own state back to its start (Reset).
void ResetSender();

}  // namespace InputSender
