#include "engine/live_cfg.h"

namespace LiveCfg {

constinit std::atomic<int32_t> injection_method{0};
constinit std::atomic<bool> show_notifications{false};

}  // namespace LiveCfg
