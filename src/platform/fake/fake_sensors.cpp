// The simulated machine has no graphics card to ask.
#include "platform/sensors.h"

namespace platform {

double GpuTemperatureC() { return kNoTemperature; }

}  // namespace platform
