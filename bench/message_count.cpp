// Counts what the program hands its web view, for the idle benchmark. Loaded into the program with
// LD_PRELOAD, it stands in for webkit_web_view_evaluate_javascript and adds each delivery to two
// counters in the file that TAVRIN_MESSAGE_COUNT names, which the benchmark maps too: every message
// to the page, and the state messages among them. The program is not changed for it, so a build of
// an earlier commit is counted the same way.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// [0] every message, [1] the state messages. Only the program's UI thread delivers.
std::atomic<uint64_t>* s_counters = nullptr;

__attribute__((constructor)) void MapCounters() {
  // The web processes that the program starts inherit its environment: they count nothing.
  unsetenv("LD_PRELOAD");
  const char* path = std::getenv("TAVRIN_MESSAGE_COUNT");
  if (!path) return;
  const int fd = open(path, O_RDWR);
  if (fd < 0) return;
  void* map = mmap(nullptr, 2 * sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (map != MAP_FAILED) s_counters = static_cast<std::atomic<uint64_t>*>(map);
  unsetenv("TAVRIN_MESSAGE_COUNT");
}

}  // namespace

// WebKitGTK's signature, in types that need none of its headers (gssize is a long here).
extern "C" void webkit_web_view_evaluate_javascript(void* view, const char* script, long length, const char* world,
                                                   const char* source_uri, void* cancellable, void* callback,
                                                   void* user_data) {
  using Real = void (*)(void*, const char*, long, const char*, const char*, void*, void*, void*);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "webkit_web_view_evaluate_javascript"));
  if (s_counters != nullptr && script != nullptr) {
    // How the program delivers a message: its JSON text as a script string literal.
    static constexpr char kState[] = R"(window.__tavrinDeliver("{\"type\":\"state\")";
    const size_t size = length < 0 ? std::strlen(script) : static_cast<size_t>(length);
    s_counters[0].fetch_add(1, std::memory_order_relaxed);
    if (size >= sizeof kState - 1 && std::memcmp(script, kState, sizeof kState - 1) == 0) {
      s_counters[1].fetch_add(1, std::memory_order_relaxed);
    }
  }
  if (real != nullptr) real(view, script, length, world, source_uri, cancellable, callback, user_data);
}
