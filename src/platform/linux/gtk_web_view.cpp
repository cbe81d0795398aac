// The page's web view on WebKitGTK 4.1: the window.chrome.webview shim, the message channel in
// both directions, the tavrin:// scheme, and the refusal of everything but the page.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include <webkit2/webkit2.h>

#include "platform/linux/gtk_ui.h"
#include "platform/linux/web_view_keys.h"
#include "platform/webview.h"

namespace platform {
namespace {

constexpr const char* kHandlerName = "tavrin";

// Runs at document start in the page's own world, before any page script. The delivery function
// is fixed on window so that page code cannot replace it; the program only ever calls it with a
// string literal, which it parses here.
constexpr const char* kShim = R"JS((function () {
  'use strict';
  const handler = window.webkit && window.webkit.messageHandlers &&
                  window.webkit.messageHandlers.tavrin;
  if (!handler) return;
  const target = new EventTarget();
  const webview = Object.freeze({
    postMessage(value) {
      handler.postMessage(typeof value === 'string' ? value : JSON.stringify(value));
    },
    addEventListener(type, listener, options) {
      if (type === 'message') target.addEventListener(type, listener, options);
    },
    removeEventListener(type, listener, options) {
      if (type === 'message') target.removeEventListener(type, listener, options);
    }
  });
  if (!window.chrome) window.chrome = {};
  Object.defineProperty(window.chrome, 'webview', { value: webview, enumerable: true });
  Object.defineProperty(window, '__tavrinDeliver', {
    value: function (text) {
      let data;
      try { data = JSON.parse(text); } catch (e) { return; }
      target.dispatchEvent(new MessageEvent('message', { data: data }));
    }
  });
})();)JS";

struct WebViewState {
  WindowId window = 0;
  GtkWidget* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  WebViewOptions options;
  bool page_load_pending = false;  // the next navigation to kPageBaseUri is our own LoadPageHtml
};

WebViewState& State() {
  static auto* state = new WebViewState;
  return *state;
}

WebKitWebContext* s_context = nullptr;  // one per process: the scheme is registered on it once

bool Fail(int* error, int code) {
  if (error) *error = code;
  return false;
}

bool FilterKey(WindowId window, const GdkEventKey& key) {
  WebViewState& s = State();
  if (!s.view || window != s.window || !s.options.key_filter) return false;
  KeyEvent event;
  event.vk = web_view_keys::VirtualKeyOf(key.hardware_keycode, key.keyval);
  event.press = key.type == GDK_KEY_PRESS;
  event.ctrl = (key.state & GDK_CONTROL_MASK) != 0;
  event.alt = (key.state & GDK_MOD1_MASK) != 0;
  event.shift = (key.state & GDK_SHIFT_MASK) != 0;
  return s.options.key_filter(event);
}

void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  gtk::EndWait();
  WebViewState& s = State();
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!value || !jsc_value_is_string(value) || !s.options.on_message) return;
  gchar* text = jsc_value_to_string(value);
  std::string message = text ? text : "";
  g_free(text);
  try {
    s.options.on_message(std::move(message));
  } catch (...) {
    // The receiver reports its own errors; nothing unwinds into WebKit.
  }
}

// The path of a tavrin://app/ address without query or fragment; false for any other address.
bool SchemePath(const char* uri, std::string* path) {
  const std::string base = kPageBaseUri;  // "tavrin://app/"
  if (!uri || std::string(uri).compare(0, base.size(), base) != 0) return false;
  std::string rest = std::string(uri).substr(base.size() - 1);
  rest = rest.substr(0, rest.find_first_of("?#"));
  *path = rest;
  return true;
}

void OnSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
  WebViewState& s = State();
  std::optional<SchemeResponse> response;
  std::string path;
  if (s.options.scheme_handler && SchemePath(webkit_uri_scheme_request_get_uri(request), &path)) {
    try {
      response = s.options.scheme_handler(path);
    } catch (...) {
      response.reset();
    }
  }
  if (!response) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes* bytes = g_bytes_new(response->body.data(), response->body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, static_cast<gint64>(response->body.size()));
  webkit_uri_scheme_response_set_status(reply, 200, "OK");
  if (!response->content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(reply, response->content_type.c_str());
  }
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

std::string WithoutFragment(const char* uri) {
  std::string text = uri ? uri : "";
  return text.substr(0, text.find('#'));
}

bool AllowNavigation(WebKitWebView* view, WebKitNavigationAction* action) {
  WebViewState& s = State();
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (!uri) return false;
  const std::string target = uri;
  if (s.page_load_pending && target == kPageBaseUri) {
    s.page_load_pending = false;
    return true;
  }
  // Frames inside the page that hold no document of their own.
  if (target == "about:blank" || target == "about:srcdoc") return true;
  // A jump to an anchor of the page itself.
  const char* current = webkit_web_view_get_uri(view);
  return target.find('#') != std::string::npos && current && WithoutFragment(uri) == WithoutFragment(current);
}

gboolean OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      if (AllowNavigation(view, webkit_navigation_policy_decision_get_navigation_action(navigation))) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: webkit_policy_decision_ignore(decision); return TRUE;
    default: return FALSE;  // responses: WebKit's own handling
  }
}

GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return !State().options.developer_tools;  // TRUE: no menu
}

WebKitWebContext* Context() {
  if (!s_context) {
    // Nothing of the page is kept on disk: its settings live in the program's own files.
    s_context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(s_context, kCustomScheme, OnSchemeRequest, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(s_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kCustomScheme);
  }
  return s_context;
}

// Whether the kernel offers a GPU render node. Without one, Mesa runs WebKit's OpenGL on the
// processor, and the compositor redraws the whole view for every changed figure: several times
// the cost of WebKit's own painting of the boxes that changed.
bool HasGpuRenderNode() {
  static const bool found = [] {
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().filename().string().starts_with("renderD")) return true;
    }
    return false;
  }();
  return found;
}

void ApplySettings(WebKitWebView* view, const WebViewOptions& options) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  if (!HasGpuRenderNode()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  webkit_settings_set_enable_developer_extras(settings, options.developer_tools);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, options.developer_tools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  const GdkRGBA background{((options.background_rgb >> 16) & 0xFF) / 255.0,
                           ((options.background_rgb >> 8) & 0xFF) / 255.0, (options.background_rgb & 0xFF) / 255.0,
                           1.0};
  webkit_web_view_set_background_color(view, &background);
}

}  // namespace

bool CreateWebView(WindowId window, const WebViewOptions& options, int* error) {
  if (!gtk::UiStarted()) return Fail(error, kErrUiNotStarted);
  if (!IsUiThread()) return Fail(error, kErrUiWrongThread);
  WebViewState& s = State();
  if (s.view) return Fail(error, kErrWebViewExists);
  GtkWidget* parent = gtk::WindowWidget(window);
  if (!parent) return Fail(error, kErrUiNoWindow);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (!webkit_user_content_manager_register_script_message_handler(content, kHandlerName)) {
    g_object_unref(content);
    return Fail(error, kErrWebViewCreate);
  }
  g_signal_connect(content, "script-message-received::tavrin", G_CALLBACK(OnScriptMessage), nullptr);
  WebKitUserScript* shim = webkit_user_script_new(kShim, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, shim);
  webkit_user_script_unref(shim);

  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", Context(), "user-content-manager", content, nullptr));
  if (!view) {
    g_object_unref(content);
    return Fail(error, kErrWebViewCreate);
  }
  s.window = window;
  // Our own reference: the main window is destroyed (and its children with it) before the
  // program lets go of the web view, which must still be a valid object then.
  s.view = GTK_WIDGET(g_object_ref_sink(view));
  s.content = content;
  s.options = options;
  ApplySettings(WEBKIT_WEB_VIEW(view), options);
  g_signal_connect(view, "decide-policy", G_CALLBACK(OnDecidePolicy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(OnCreate), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(OnContextMenu), nullptr);
  if (GtkWidget* old_child = gtk_bin_get_child(GTK_BIN(parent))) gtk_widget_destroy(old_child);
  gtk_container_add(GTK_CONTAINER(parent), view);
  gtk_widget_show(view);
  gtk_widget_realize(view);
  gtk_widget_grab_focus(view);  // keys go to the page, not to the empty window
  gtk::AddCursorWidget(window, view);
  gtk::SetKeyInterceptor(FilterKey);
  if (error) *error = 0;
  return true;
}

bool LoadPageHtml(const std::string& html, int* error) {
  WebViewState& s = State();
  if (!IsUiThread()) return Fail(error, kErrUiWrongThread);
  if (!s.view) return Fail(error, kErrWebViewNotCreated);
  s.page_load_pending = true;
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(s.view), html.c_str(), kPageBaseUri);
  if (error) *error = 0;
  return true;
}

bool PostWebMessageJson(std::string_view json, int* error) {
  WebViewState& s = State();
  if (!IsUiThread()) return Fail(error, kErrUiWrongThread);
  if (!s.view) return Fail(error, kErrWebViewNotCreated);
  if (const int check = CheckWebMessage(json)) return Fail(error, check);
  const std::optional<std::string> literal = JsStringLiteral(json);
  if (!literal) return Fail(error, kErrMessageNotUtf8);
  const std::string script = "window.__tavrinDeliver(" + *literal + ");";
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(s.view), script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
  if (error) *error = 0;
  return true;
}

void SetWebViewVisible(bool visible) {
  WebViewState& s = State();
  if (!IsUiThread() || !s.view) return;
  if (visible) {
    gtk_widget_show(s.view);
  } else {
    gtk_widget_hide(s.view);
  }
}

bool WebViewExists() { return IsUiThread() && State().view != nullptr; }

void DestroyWebView() {
  WebViewState& s = State();
  if (!IsUiThread() || !s.view) return;
  gtk::SetKeyInterceptor({});
  gtk::RemoveCursorWidget(s.window, s.view);
  if (s.content) {
    webkit_user_content_manager_unregister_script_message_handler(s.content, kHandlerName);
    g_signal_handlers_disconnect_by_func(s.content, reinterpret_cast<gpointer>(OnScriptMessage), nullptr);
    g_object_unref(s.content);
  }
  gtk_widget_destroy(s.view);
  g_object_unref(s.view);
  s = WebViewState{};
}

}  // namespace platform
