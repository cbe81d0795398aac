#pragma once
// The click engine's part of the program's start-up: called first of all by the entry point,
// before any other start-up work.

// Calibrates the tick clock (up to 2.6 s where the processor does not state its rate), connects
// the toast queue to the live notification setting and lets configuration changes reach the
// engine (InstallEngineStoreHook).
void EngineStartup();

// Makes the Store's change notification apply the profile to the engine and wake it.
void InstallEngineStoreHook();
