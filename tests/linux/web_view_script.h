#pragma once
// Reading the real page from a test: finding the web view inside a window and running a script in
// it. UI thread only; the answer arrives while the UI thread pumps.
#include <functional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace testing_support {

// The web view among the widget's descendants (the widget itself included), or null.
WebKitWebView* FindWebView(GtkWidget* widget);

// Runs the script and calls done with its value as text ("<error>" when it failed).
void EvaluateScript(WebKitWebView* view, const std::string& script, std::function<void(std::string)> done);

}  // namespace testing_support
