#pragma once
// A desktop for running the whole program as a child: a private Xvfb, openbox as its window
// manager, no accessibility bridge and no session bus (so no tray host, and nothing started
// behind the test's back).
#include <sys/types.h>

#include <memory>
#include <string>

#include "xvfb_session.h"

namespace testing_support {

class ProgramDesktop {
 public:
  explicit ProgramDesktop(const std::string& screen);
  ~ProgramDesktop();
  ProgramDesktop(const ProgramDesktop&) = delete;
  ProgramDesktop& operator=(const ProgramDesktop&) = delete;

  const std::string& display() const { return xvfb_->display(); }

 private:
  std::unique_ptr<XvfbSession> xvfb_;
  pid_t wm_ = -1;
};

}  // namespace testing_support
