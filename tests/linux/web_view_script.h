#pragma once
// Reading the real page from a test: finding the web view inside a window and running a script in
// it. UI thread only; the answer arrives while the UI thread pumps.
#include <functional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/window.h"

namespace testing_support {

// The web view among the widget's descendants (the widget itself included), or null.
WebKitWebView* FindWebView(GtkWidget* widget);

// Runs the script and calls done with its value as text ("<error>" when it failed).
void EvaluateScript(WebKitWebView* view, const std::string& script, std::function<void(std::string)> done);

// Runs the script and pumps the UI thread until it answers; "<no answer>" after 10 s.
std::string EvaluateAndWait(WebKitWebView* view, const std::string& script);

// A shown main window of the given size, as the program's host makes one for the page.
platform::WindowId OpenHostWindow(const std::string& title, int width, int height);

// Ends the page's host and its window, and lets GTK finish with them.
void CloseHostWindow(platform::WindowId window);

}  // namespace testing_support
