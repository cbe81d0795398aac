#pragma once
// A private X server for one integration test: Xvfb on a display it picks itself, with DISPLAY
// pointing at it while the session lives. The test's HOME and XDG folders are already temporary
// (test_main).
#include <sys/types.h>

#include <string>
#include <vector>

namespace testing_support {

class XvfbSession {
 public:
  // screen: "WIDTHxHEIGHTxDEPTH"; extra: further server arguments (such as "-extension", "NAME"
  // to leave an extension out). Throws std::runtime_error when the server does not start.
  explicit XvfbSession(const std::string& screen = "1920x1080x24", const std::vector<std::string>& extra = {});
  ~XvfbSession();
  XvfbSession(const XvfbSession&) = delete;
  XvfbSession& operator=(const XvfbSession&) = delete;

  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace testing_support
