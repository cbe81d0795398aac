#pragma once
// The application-wide latency optimisation switches that performance mode follows.

// True when GlobalConfig has latency_opt_enabled and latency_opt_auto both set (read under
// its shared lock, released at once).
bool LatencyOptimisationWanted();
