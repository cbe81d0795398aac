#pragma once
// The click engine's part of the program's start-up: called first of all by the entry point,
// before any other start-up work.

// Calibrates the tick clock (up to 2.6 s where the processor does not state its rate) and
// connects the toast queue to the live notification setting.
void EngineStartup();
