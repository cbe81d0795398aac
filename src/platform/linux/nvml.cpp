// The graphics card's temperature through NVIDIA's management library, when it is installed.
#include <dlfcn.h>

#include "platform/sensors.h"

namespace platform {
namespace {

using InitFn = int (*)();
using HandleFn = int (*)(unsigned int, void**);
using TemperatureFn = int (*)(void*, int, unsigned int*);

// Built once; the library stays loaded until the process ends.
struct Nvml {
  void* library = nullptr;
  InitFn init = nullptr;
  HandleFn handle_by_index = nullptr;
  TemperatureFn temperature = nullptr;
  void* device = nullptr;
  bool ready = false;
};

// Tries `name` first and `fallback` only if that is not exported. The result is null when neither
// is found, or when `name` is missing and no fallback was given, so callers must check it before
// calling.
template <typename Fn>
Fn Symbol(void* library, const char* name, const char* fallback) {
  void* address = dlsym(library, name);
  if (!address && fallback) address = dlsym(library, fallback);
  return reinterpret_cast<Fn>(address);
}

Nvml Load() {
  Nvml n;
  n.library = dlopen("libnvidia-ml.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!n.library) return n;
  n.init = Symbol<InitFn>(n.library, "nvmlInit_v2", "nvmlInit");
  n.handle_by_index = Symbol<HandleFn>(n.library, "nvmlDeviceGetHandleByIndex_v2", "nvmlDeviceGetHandleByIndex");
  n.temperature = Symbol<TemperatureFn>(n.library, "nvmlDeviceGetTemperature", nullptr);
  // The order matters: each && stops at the first failure, so nothing is called through a null
  // pointer, and the handle of device 0 is asked for only after init has returned 0.
  n.ready = n.init && n.handle_by_index && n.temperature && n.init() == 0 && n.handle_by_index(0, &n.device) == 0;
  return n;
}

}  // namespace

double GpuTemperatureC() {
  // Load runs on the first call only, and a failure is kept too: every later call then returns
  // kNoTemperature without trying again.
  static const Nvml nvml = Load();
  if (!nvml.ready) return kNoTemperature;
  unsigned int celsius = 0;
  constexpr int kGpuSensor = 0;
  if (nvml.temperature(nvml.device, kGpuSensor, &celsius) != 0) return kNoTemperature;
  // A reading of 0 or of 130 counts as none; 1 and 129 still pass.
  if (celsius < 1 || celsius > 129) return kNoTemperature;
  return static_cast<double>(celsius);
}

}  // namespace platform
