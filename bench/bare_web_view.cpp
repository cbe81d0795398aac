// The yardstick for the page host: a plain GTK window with a WebKitGTK web view that shows the
// same page document, with only what the page needs to post its messages, painting as the
// program paints (compositing off on a machine without a GPU render node). Prints
// "page <CLOCK_MONOTONIC ns>" when the page's first message arrives, then idles until ended.
// With --tick N, one number in a corner of the page changes N times a second: the least a page
// that shows a changing figure can paint.
// Usage: tavrin_bare_web_view [--tick N] <page.html>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

void OnMessage(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  static bool stamped = false;
  if (stamped) return;
  stamped = true;
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  std::printf("page %lld\n", static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec);
  std::fflush(stdout);
}

constexpr const char* kBridge =
    "window.chrome = window.chrome || {};"
    "window.chrome.webview = {"
    "  postMessage(m) { window.webkit.messageHandlers.bench.postMessage(typeof m === 'string' ? m : "
    "JSON.stringify(m)); },"
    "  addEventListener() {}, removeEventListener() {} };";

// The same test as the program's web view makes: without a render node, Mesa would run WebKit's
// OpenGL on the processor, so the program turns compositing off there.
bool HasGpuRenderNode() {
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

std::string TickScript(int per_second) {
  return "addEventListener('load', () => { const n = document.createElement('span');"
         "n.style.cssText = 'position:fixed;left:8px;bottom:8px;z-index:9999;font:12px monospace';"
         "document.body.appendChild(n); let i = 0;"
         "setInterval(() => { n.textContent = String(++i); }, " +
         std::to_string(1000 / per_second) + "); });";
}

}  // namespace

int main(int argc, char** argv) {
  int tick = 0;
  int first = 1;
  if (argc > 3 && std::strcmp(argv[1], "--tick") == 0) {
    tick = std::atoi(argv[2]);
    first = 3;
  }
  if (argc <= first || tick < 0) {
    std::fprintf(stderr, "usage: %s [--tick N] <page.html>\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[first], std::ios::binary);
  const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (html.empty()) {
    std::fprintf(stderr, "cannot read %s\n", argv[first]);
    return 1;
  }
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1000, 620);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_add_script(
      content, webkit_user_script_new(kBridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  if (tick > 0) {
    webkit_user_content_manager_add_script(
        content, webkit_user_script_new(TickScript(tick).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  }
  g_signal_connect(content, "script-message-received::bench", G_CALLBACK(OnMessage), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "bench");
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  if (!HasGpuRenderNode()) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html.c_str(), "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
