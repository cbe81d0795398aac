// Counts the key presses that reach the program's page, for the stop benchmark: the keys that
// reach the program's window are not all the page's, since the program drops its own typing
// there. Beside them, the page's mouse presses, and those on the "Stop all" button: a press the
// page had elsewhere missed the button, one it never had was lost on the way. Loaded into the program with LD_PRELOAD,
// it stands in for webkit_web_view_evaluate_javascript: in front of each message the program posts to its page it puts
// a listener that counts the page's key presses, modifiers aside (added once per page). The benchmark asks for the
// count through the file that TAVRIN_PAGE_KEYS names, which it maps too: [0] the key count (-1: the page had no
// listener), [1] questions asked, [2] questions answered, [3] mouse presses, [4] of them on "Stop all". A question is
// looked for every 20 ms, and only then is the page asked: nothing is evaluated while the benchmark measures. The
// program is not changed for it, so a build of an earlier commit is counted the same way.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <webkit2/webkit2.h>

namespace {

constexpr size_t kWords = 5;
std::atomic<int64_t>* s_shared = nullptr;  // the words above
// UI thread only.
bool s_listening = false;
WebKitWebView* s_view = nullptr;  // cleared when the view goes (a weak pointer)
int64_t s_answering = 0;          // the last question taken

using Evaluate = void (*)(WebKitWebView*, const gchar*, gssize, const gchar*, const gchar*, GCancellable*,
                          GAsyncReadyCallback, gpointer);
Evaluate Real() {
  static const auto real = reinterpret_cast<Evaluate>(dlsym(RTLD_NEXT, "webkit_web_view_evaluate_javascript"));
  return real;
}

constexpr char kListen[] =
    "if (window.__benchKeys === undefined) { window.__benchKeys = 0; addEventListener('keydown', (e) => {"
    " if (!['Shift', 'Control', 'Alt', 'AltGraph', 'Meta', 'CapsLock'].includes(e.key)) window.__benchKeys++; },"
    " true); window.__benchPresses = [0, 0]; addEventListener('mousedown', (e) => { window.__benchPresses[0]++;"
    " const b = e.target instanceof Element ? e.target.closest('button') : null;"
    " if (b && b.textContent.trim() === 'Stop all') window.__benchPresses[1]++; }, true); }";
constexpr char kCount[] =
    "window.__benchKeys === undefined ? [-1, 0, 0] : [window.__benchKeys, ...window.__benchPresses]";

__attribute__((constructor)) void MapShared() {
  // The web processes that the program starts inherit its environment: they count nothing.
  unsetenv("LD_PRELOAD");
  const char* path = std::getenv("TAVRIN_PAGE_KEYS");
  if (!path) return;
  const int fd = open(path, O_RDWR);
  if (fd < 0) return;
  void* map = mmap(nullptr, kWords * sizeof(int64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (map != MAP_FAILED) s_shared = static_cast<std::atomic<int64_t>*>(map);
  unsetenv("TAVRIN_PAGE_KEYS");
}

void Counted(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  for (unsigned i = 0; i < 3; ++i) {
    JSCValue* item = value ? jsc_value_object_get_property_at_index(value, i) : nullptr;
    s_shared[i == 0 ? 0 : 2 + i].store(item ? jsc_value_to_int32(item) : (i == 0 ? -1 : 0));
    if (item) g_object_unref(item);
  }
  s_shared[2].store(s_answering);
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
}

gboolean LookForQuestion(gpointer) {
  if (!s_view) return G_SOURCE_REMOVE;
  if (const int64_t asked = s_shared[1].load(); asked != s_answering) {
    s_answering = asked;
    Real()(s_view, kCount, -1, nullptr, nullptr, nullptr, Counted, nullptr);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

extern "C" void webkit_web_view_evaluate_javascript(WebKitWebView* view, const gchar* script, gssize length,
                                                    const gchar* world, const gchar* source_uri,
                                                    GCancellable* cancellable, GAsyncReadyCallback callback,
                                                    gpointer user_data) {
  if (!Real()) return;
  if (s_shared == nullptr || view == nullptr) {
    Real()(view, script, length, world, source_uri, cancellable, callback, user_data);
    return;
  }
  if (!s_listening) {
    s_listening = true;
    s_view = view;
    g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&s_view));
    g_timeout_add(20, LookForQuestion, nullptr);
  }
  // The first messages may come before the page is loaded, and the page may be loaded again: the
  // listener goes in front of every message, and is added once per page.
  std::string listened = kListen;
  listened.append(script, length < 0 ? std::strlen(script) : static_cast<size_t>(length));
  Real()(view, listened.c_str(), -1, world, source_uri, cancellable, callback, user_data);
}
