/*
 * Reads both switches under one shared lock, so the answer never mixes two updates.
 */
#include "engine/latency_options.h"

#include <shared_mutex>

#include "model/global_config.h"

bool LatencyOptimisationWanted() {
  std::shared_lock lock(GlobalConfig::lock);
  return g_global_config.latency_opt_enabled && g_global_config.latency_opt_auto;
}
