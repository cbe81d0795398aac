// The program entry.
#include <cstdio>
#include <cstring>

#include "app/win_main.h"
#include "engine/engine_startup.h"
#include "platform/window.h"

namespace {

constexpr const char* kUsage =
    "Usage: tavrin [--version] [--help]\n"
    "\n"
    "Tavrin, an auto-clicker and macro tool.\n"
    "  --version  print the version and exit\n"
    "  --help     print this text and exit\n";

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("Tavrin %s\n", TAVRIN_VERSION);
      return 0;
    }
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    std::fprintf(stderr, "tavrin: unknown option '%s'\n\n%s", argv[i], kUsage);
    return 2;
  }
  // Before any other X call: the hook, sender and engine threads open displays of their own.
  platform::InitThreads();
  // The click timing depends on the calibrated clock; start-up waits for it before the first step
  // that reads the clock.
  BeginEngineStartup();
  return WinMain();
}
