#include "engine/latency_options.h"

// GAP: GlobalConfig (src/model/global_config.h) has not reached this branch yet. Until it does,
// the latency optimisation counts as switched off; replace the body with the shared-lock read
// of latency_opt_enabled and latency_opt_auto.
bool LatencyOptimisationWanted() { return false; }
