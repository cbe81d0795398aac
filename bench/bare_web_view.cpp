// The yardstick for the page host: a plain GTK window with a WebKitGTK web view that shows the
// same page document, with only what the page needs to post its messages. Prints
// "page <CLOCK_MONOTONIC ns>" when the page's first message arrives, then idles until ended.
// Usage: tavrin_bare_web_view <page.html>
#include <time.h>

#include <cstdio>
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <page.html>\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (html.empty()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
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
  g_signal_connect(content, "script-message-received::bench", G_CALLBACK(OnMessage), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "bench");
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html.c_str(), "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
