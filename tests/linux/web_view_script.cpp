/*
 * Finds a WebKitGTK view in a widget tree, runs scripts in it and hands their results back as
 * text. EvaluateScript passes WebKit a heap-held callback, which OnScriptDone later calls and
 * frees; EvaluateAndWait makes that synchronous by pumping the UI thread. The last two helpers
 * open and close a host window.
 */
#include "web_view_script.h"

#include <memory>
#include <optional>
#include <utility>

#include "ui/webview2_bridge.h"
#include "ui_session.h"

namespace testing_support {
namespace {

using Done = std::function<void(std::string)>;

void OnScriptDone(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back the Done allocated in EvaluateScript, so it is freed when this returns.
  std::unique_ptr<Done> done(static_cast<Done*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  std::string text = "<error>";
  // A failed script gives no value, so the text stays "<error>".
  if (value) {
    char* s = jsc_value_to_string(value);
    text = s ? s : "";
    g_free(s);
    g_object_unref(value);
  }
  if (error) g_error_free(error);
  (*done)(std::move(text));
}

}  // namespace

WebKitWebView* FindWebView(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  WebKitWebView* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* c = children; c && !found; c = c->next) found = FindWebView(GTK_WIDGET(c->data));
  // Frees only the list; the container still holds the widgets.
  g_list_free(children);
  return found;
}

void EvaluateScript(WebKitWebView* view, const std::string& script, Done done) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, &OnScriptDone,
                                      new Done(std::move(done)));
}

std::string EvaluateAndWait(WebKitWebView* view, const std::string& script) {
  // Shared with the callback, because an answer after the timeout is still written here when this
  // function has already returned.
  auto result = std::make_shared<std::optional<std::string>>();
  EvaluateScript(view, script, [result](std::string text) { *result = std::move(text); });
  if (!PumpUntil([&] { return result->has_value(); }, 10000)) return "<no answer>";
  return **result;
}

platform::WindowId OpenHostWindow(const std::string& title, int width, int height) {
  platform::MainWindowOptions o;
  o.title = title;
  o.width = width;
  o.height = height;
  const platform::WindowId window = platform::CreateMainWindow(o);
  platform::ShowWindow(window, platform::ShowCommand::kShow);
  return window;
}

void CloseHostWindow(platform::WindowId window) {
  WebView2Bridge::Shutdown();
  platform::DestroyWindow(window);
  PumpFor(50);
}

}  // namespace testing_support
