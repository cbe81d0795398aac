// Whether a session bus can answer, decided from its address and the runtime folder alone.
#include "platform/linux/session_bus.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "temp_dir.h"

namespace {

// A listening unix socket at path, closed with the object.
class Socket {
 public:
  explicit Socket(const std::string& path) : fd_(socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 1) == 0;
  }
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  bool bound() const { return bound_; }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

TEST(SessionBus, AnAddressCountsWhenItsSocketIsThereOrCannotBeLookedAt) {
  testing_support::TempDir dir;
  const std::string runtime = dir.path() + "/runtime";
  std::filesystem::create_directories(runtime);
  const std::string bus = dir.path() + "/bus";
  const Socket listening(bus);
  ASSERT_TRUE(listening.bound());
  std::filesystem::create_directories(dir.path() + "/folder");

  struct Case {
    std::string address;
    bool answers;
  };
  const Case cases[] = {
      {"unix:path=" + bus, true},
      {"unix:path=" + bus + ",guid=0123456789abcdef", true},
      {"unix:path=/nonexistent-tavrin-test-bus", false},
      {"unix:path=" + dir.path() + "/folder", false},  // not a socket
      {"unix:path=/nonexistent-tavrin-test-bus;unix:path=" + bus, true},
      {"unix:abstract=/tmp/dbus-abc", true},
      {"tcp:host=localhost,port=5555", true},
      {";", false},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::SessionBusMayAnswer(c.address, runtime), c.answers) << c.address;

  // No address: the runtime folder's bus, when there is one.
  EXPECT_FALSE(platform::SessionBusMayAnswer("", runtime));
  EXPECT_FALSE(platform::SessionBusMayAnswer("", ""));
  const Socket runtime_bus(runtime + "/bus");
  ASSERT_TRUE(runtime_bus.bound());
  EXPECT_TRUE(platform::SessionBusMayAnswer("", runtime));
}

}  // namespace
