#pragma once
// The click engine's part of the program's start-up: called first of all by the entry point,
// before any other start-up work.

// Calibrates the tick clock (up to 2.6 s where the processor does not state its rate) and
// connects the toast queue to the live notification setting.
void EngineStartup();

// EngineStartup for the program's entry, in two halves. The toast queue is connected at once and
// the clock's calibration runs on a thread of its own: its measurement mostly waits on the clock,
// and the start-up steps that read no tick clock (the window system's start among them) run
// meanwhile. on_calibrated, when set, runs on that thread once the clock is calibrated.
void BeginEngineStartup(void (*on_calibrated)() = nullptr);
// Returns once the calibration begun by BeginEngineStartup has finished (at once when none was
// begun). Called before anything reads the tick clock: the profile's timing choice, the engine,
// the state message.
void FinishEngineStartup();
