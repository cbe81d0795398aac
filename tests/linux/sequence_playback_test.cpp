// Sequence playback on a real X server: step input reaching an XInput2 listener, webhook posts
// to a local server, processes and other programs' windows.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop.h"
#include "platform/http.h"
#include "platform/input.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "sequence/seq_play.h"
#include "xvfb_session.h"

// Last: Xlib defines macros (None, Bool, KeyPress) that clash with other names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include "raw_listener.h"

namespace {

using testing_support::RawEvent;

bool WaitFor(const std::function<bool()>& condition, int timeout_ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

SeqAction Step(SeqActionType type) {
  SeqAction a;
  a.type = type;
  return a;
}

// Runs a sequence on its own run thread and waits for it to end.
void Play(std::vector<SeqAction> steps) {
  Sequence s;
  s.id = "xvfb-run";
  s.actions = std::move(steps);
  SeqPlay::StartWith(std::move(s));
  ASSERT_TRUE(WaitFor([] { return SeqPlay::thread_count.load() == 0 && !SeqPlay::AnyRunning(); }, 10000));
  SeqPlay::StopAll();
}

TEST(SequencePlaybackX11, ClickTypeAndMoveReachAnXInput2Listener) {
  testing_support::XvfbSession x("1280x800x24");
  testing_support::RawListener listener(x.display());
  ASSERT_TRUE(listener.ok());
  SeqAction move = Step(SeqActionType::MouseMove);
  move.x = 300;
  move.y = 200;
  SeqAction click = Step(SeqActionType::MouseLeftClick);
  SeqAction type = Step(SeqActionType::TypeText);
  type.text_to_type = "a\xE2\x82\xAC";  // 'a' is on the keymap, the euro sign is not
  Play({move, click, type});
  const std::vector<RawEvent> events = listener.Collect(500);

  const KeyCode a_code = XKeysymToKeycode(listener.display(), XK_a);
  std::vector<int> key_presses, button_presses;
  bool moved = false;
  for (const RawEvent& e : events) {
    EXPECT_TRUE(e.from_xtest) << e.type;
    if (e.type == XI_RawKeyPress) key_presses.push_back(e.detail);
    if (e.type == XI_RawButtonPress) button_presses.push_back(e.detail);
    if (e.type == XI_RawMotion) moved = true;
  }
  EXPECT_TRUE(moved);
  EXPECT_EQ(button_presses, std::vector<int>({1}));
  ASSERT_EQ(key_presses.size(), 2u);
  EXPECT_EQ(key_presses[0], a_code);
  EXPECT_NE(key_presses[1], a_code);
  // The spare key code that carried the euro sign keeps it until the keys bound for typing are
  // given back.
  platform::ReleaseTypingKeys();
  int per_code = 0;
  KeySym* syms = XGetKeyboardMapping(listener.display(), static_cast<KeyCode>(key_presses[1]), 1, &per_code);
  ASSERT_NE(syms, nullptr);
  for (int i = 0; i < per_code; ++i) EXPECT_EQ(syms[i], static_cast<KeySym>(NoSymbol));
  XFree(syms);

  Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(listener.display(), DefaultRootWindow(listener.display()), &root, &child, &rx, &ry, &wx, &wy, &mask);
  EXPECT_EQ(rx, 300);
  EXPECT_EQ(ry, 200);
}

// One HTTP exchange on 127.0.0.1: the whole request as received.
class OneShotServer {
 public:
  OneShotServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listen(fd_, 4);
    thread_ = std::thread([this] { Serve(); });
  }
  ~OneShotServer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  std::string request() {
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  void Serve() {
    const int client = accept(fd_, nullptr, nullptr);
    if (client < 0) return;
    char buffer[4096];
    size_t wanted = std::string::npos;
    while (request_.size() < wanted) {
      const ssize_t n = recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request_.append(buffer, static_cast<size_t>(n));
      const size_t end = request_.find("\r\n\r\n");
      if (end != std::string::npos && wanted == std::string::npos) {
        const size_t at = request_.find("Content-Length: ");
        wanted = end + 4 + (at == std::string::npos ? 0 : std::stoul(request_.substr(at + 16)));
      }
    }
    const char reply[] = "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    send(client, reply, sizeof reply - 1, MSG_NOSIGNAL);
    close(client);
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string request_;
};

TEST(SequencePlaybackHttp, WebhookPostsItsBodyToTheServer) {
  OneShotServer server;
  const std::string body = SeqPlay::WebhookBody("Run \"done\"\n\ttab\x01");
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/hook?token=1";
  SeqPlay::SpawnWebhookThread(std::u16string(url.begin(), url.end()), body);
  const std::string request = server.request();
  ASSERT_TRUE(WaitFor([] { return SeqPlay::webhook_count.load() == 0; }, 10000));
  EXPECT_EQ(request.rfind("POST /hook?token=1 HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("\r\nContent-Type: application/json\r\n"), std::string::npos);
  EXPECT_NE(request.find("\r\nUser-Agent: Tavrin/4.8\r\n"), std::string::npos);
  EXPECT_EQ(request.substr(request.find("\r\n\r\n") + 4), body);
}

// A server that answers at once and then sends its body a byte at a time, for as long as the
// client listens (at most 30 s). The post must end after the answer's headers, not hold one of
// the four webhook slots while the body trickles in.
TEST(SequencePlaybackHttp, APostEndsAfterTheAnswersHeaders) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  listen(listener, 1);
  std::atomic<bool> client_left{false};
  std::thread server([&] {
    const int client = accept(listener, nullptr, nullptr);
    if (client < 0) return;
    char buffer[4096];
    std::string request;
    while (request.find("\r\n\r\n") == std::string::npos || request.find("{}") == std::string::npos) {
      const ssize_t n = recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
    }
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
    send(client, head.data(), head.size(), MSG_NOSIGNAL);
    for (int i = 0; i < 300 && !client_left; ++i) {
      if (send(client, "x", 1, MSG_NOSIGNAL) < 0) client_left = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // A closed connection reads as the end of the stream.
      if (recv(client, buffer, sizeof buffer, MSG_DONTWAIT) == 0) client_left = true;
    }
    close(client);
  });
  platform::HttpPostRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/slow";
  request.body = "{}";
  int error = 0;
  EXPECT_TRUE(platform::HttpPost(request, &error)) << error;
  EXPECT_TRUE(WaitFor([&] { return client_left.load(); }, 10000)) << "the post outlived the answer's headers";
  server.join();
  close(listener);
}

TEST(SequencePlaybackHttp, OnlyHttpAddressesArePosted) {
  platform::HttpPostRequest request;
  request.body = "{}";
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://x", ""}) {
    request.url = url;
    int error = 0;
    EXPECT_FALSE(platform::HttpPost(request, &error)) << url;
    EXPECT_EQ(error, platform::kHttpErrorBadUrl) << url;
  }
}

// Kilobytes of the process's resident file pages; -1 when they cannot be read.
long ResidentFileKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("RssFile:", 0) == 0) return std::stol(line.substr(8));
  }
  return -1;
}

// A child that has read a 32 MB file through a mapping holds its pages; emptying its working set
// gives them back (file pages need no swap to be paged out, so this holds on any machine).
TEST(ProcessesProc, TrimmingAProcessPagesOutItsMemory) {
  char path[] = "/tmp/tavrin-trim-XXXXXX";
  const int file = mkstemp(path);
  ASSERT_GE(file, 0);
  const std::string block(1 << 20, 'x');
  for (int i = 0; i < 32; ++i) ASSERT_EQ(write(file, block.data(), block.size()), static_cast<ssize_t>(block.size()));
  ASSERT_EQ(fsync(file), 0);  // clean pages: nothing to write back before they can go
  const size_t size = 32u << 20;
  int read_all[2];
  ASSERT_EQ(pipe(read_all), 0);
  const pid_t child = fork();
  if (child == 0) {
    const auto* bytes = static_cast<const volatile char*>(mmap(nullptr, size, PROT_READ, MAP_SHARED, file, 0));
    if (bytes == MAP_FAILED) _exit(1);
    long sum = 0;
    for (size_t at = 0; at < size; at += 4096) sum += bytes[at];
    const char done = 1;
    if (write(read_all[1], &done, 1) != 1) _exit(1);
    for (int i = 0; i < 600 && sum >= 0; ++i) usleep(100'000);
    _exit(0);
  }
  ASSERT_GT(child, 0);
  close(file);
  unlink(path);
  close(read_all[1]);
  char done = 0;
  ASSERT_EQ(read(read_all[0], &done, 1), 1);  // the child has read the whole file
  close(read_all[0]);
  // Measured from what it holds with the file read: the program's own pages that it shares with
  // this process stay (a sanitizer's build holds more than 8 MB of them).
  const long held = ResidentFileKb(child);
  ASSERT_GT(held, 32 * 1024);
  std::string why;
  EXPECT_TRUE(platform::TrimProcessMemory(static_cast<uint32_t>(child), &why)) << why;
  EXPECT_TRUE(WaitFor([&] { return ResidentFileKb(child) < held - 24 * 1024; }, 10000))
      << held << " " << ResidentFileKb(child);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);

  // A process that is gone: refused, with a reason.
  why.clear();
  EXPECT_FALSE(platform::TrimProcessMemory(static_cast<uint32_t>(child), &why));
  EXPECT_FALSE(why.empty());
}

TEST(ProcessesProc, KillOnlyTheProcessThatStartedThen) {
  const pid_t child = fork();
  if (child == 0) {
    execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(child, 0);
  const uint32_t pid = static_cast<uint32_t>(child);
  ASSERT_TRUE(WaitFor([&] { return platform::ProcessImageName(pid) == "sleep"; }));
  const uint64_t started = platform::ProcessStartTime(pid);
  ASSERT_NE(started, 0u);
  const auto ids = platform::ListProcessIds();
  EXPECT_NE(std::find(ids.begin(), ids.end(), pid), ids.end());
  EXPECT_FALSE(platform::WaitForProcessExit(pid, started, 50));
  EXPECT_FALSE(platform::KillProcess(pid, started + 1));  // another process's start: untouched
  EXPECT_FALSE(platform::WaitForProcessExit(pid, started, 50));
  EXPECT_TRUE(platform::KillProcess(pid, started));
  EXPECT_TRUE(platform::WaitForProcessExit(pid, started, 5000));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_TRUE(platform::WaitForProcessExit(pid, started, 50));  // gone
  EXPECT_EQ(platform::ProcessStartTime(pid), 0u);
}

// With no descriptor left to watch the process by, the wait still takes its time: a step waiting
// in slices must not spin a processor for its whole time limit.
TEST(ProcessesProc, AWaitWithoutAProcessDescriptorStillWaits) {
  const pid_t child = fork();
  if (child == 0) {
    execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(child, 0);
  const uint32_t pid = static_cast<uint32_t>(child);
  ASSERT_TRUE(WaitFor([&] { return platform::ProcessImageName(pid) == "sleep"; }));
  const uint64_t started = platform::ProcessStartTime(pid);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  int highest = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    highest = std::max(highest, std::atoi(entry.path().filename().c_str()));
  }
  // Every descriptor number below the limit is taken: no new descriptor can open.
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(highest) + 1;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> taken;
  for (int fd; (fd = dup(0)) >= 0;) taken.push_back(fd);
  const auto began = std::chrono::steady_clock::now();
  const bool exited = platform::WaitForProcessExit(pid, started, 300);
  const auto waited = std::chrono::steady_clock::now() - began;
  for (int fd : taken) close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_FALSE(exited);
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

// A window manager for the window tests; ended with the test.
class Openbox {
 public:
  explicit Openbox(const std::string& display) {
    pid_ = fork();
    if (pid_ == 0) {
      setenv("DISPLAY", display.c_str(), 1);
      execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Openbox() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

TEST(OtherWindowsEwmh, ListTitleStateAndActivation) {
  testing_support::XvfbSession x("1280x800x24");
  Openbox wm(x.display());
  Display* own = XOpenDisplay(x.display().c_str());
  ASSERT_NE(own, nullptr);
  ASSERT_TRUE(WaitFor([&] {
    const Atom check = XInternAtom(own, "_NET_SUPPORTING_WM_CHECK", True);
    return check != 0;
  }));
  const Window window = XCreateSimpleWindow(own, DefaultRootWindow(own), 10, 10, 200, 100, 0, 0, 0);
  const std::string title = "Notes \xE2\x80\x94 draft";
  XChangeProperty(own, window, XInternAtom(own, "_NET_WM_NAME", False), XInternAtom(own, "UTF8_STRING", False), 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                  static_cast<int>(title.size()));
  const unsigned long pid = static_cast<unsigned long>(getpid());
  XChangeProperty(own, window, XInternAtom(own, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XMapWindow(own, window);
  XFlush(own);

  // The platform calls run on a thread of their own, whose connection ends with it.
  std::thread([&] {
    const platform::WindowId id = window;
    ASSERT_TRUE(WaitFor([&] {
      const auto all = platform::TopLevelWindows();
      return std::find(all.begin(), all.end(), id) != all.end();
    }));
    EXPECT_TRUE(platform::IsWindow(id));
    EXPECT_TRUE(platform::IsWindowVisible(id));
    EXPECT_EQ(platform::WindowTitle(id), title);
    EXPECT_EQ(platform::WindowProcessId(id), static_cast<uint32_t>(getpid()));
    EXPECT_TRUE(platform::ActivateWindow(id));
    EXPECT_TRUE(WaitFor([&] { return platform::ForegroundWindow() == id; }));
    EXPECT_TRUE(platform::ShowOtherWindow(id, platform::OtherWindowCommand::Minimize));
    EXPECT_TRUE(WaitFor([&] { return platform::IsWindowMinimized(id); }));
    EXPECT_TRUE(platform::IsWindowVisible(id));  // minimised still counts as shown
    EXPECT_TRUE(platform::ShowOtherWindow(id, platform::OtherWindowCommand::Restore));
    EXPECT_TRUE(WaitFor([&] { return !platform::IsWindowMinimized(id); }));
    EXPECT_FALSE(platform::IsWindow(0x7FFFFFF));
    EXPECT_EQ(platform::WindowTitle(0x7FFFFFF), "");
  }).join();
  XDestroyWindow(own, window);
  XCloseDisplay(own);
}

// A top-level window named through _NET_WM_NAME, or with plain WM_NAME only.
Window TitledWindow(Display* d, const std::string& title, bool utf8_name) {
  const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 20, 20, 160, 90, 0, 0, 0);
  if (utf8_name) {
    XChangeProperty(d, window, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
  } else {
    XStoreName(d, window, title.c_str());
  }
  return window;
}

TEST(WindowTitlesX11, StackedTopDownWithTheActiveWindowAndAMinimisedOne) {
  testing_support::XvfbSession x("1280x800x24");
  Openbox wm(x.display());
  Display* own = XOpenDisplay(x.display().c_str());
  ASSERT_NE(own, nullptr);
  const std::string first_title = "Caf\xC3\xA9 first";
  const Window first = TitledWindow(own, first_title, true);
  const Window second = TitledWindow(own, "second", false);
  const Window untitled = XCreateSimpleWindow(own, DefaultRootWindow(own), 0, 0, 50, 50, 0, 0, 0);
  for (const Window w : {untitled, first, second}) XMapWindow(own, w);
  XFlush(own);

  std::thread([&] {
    // The manager takes over windows mapped before it started as well.
    ASSERT_TRUE(WaitFor([&] { return platform::TopLevelWindows().size() == 3; }, 10000));

    // The activated window comes to the top of the stack.
    EXPECT_TRUE(platform::ActivateWindow(first));
    ASSERT_TRUE(WaitFor([&] { return platform::ForegroundWindow() == first; }));
    platform::WindowTitles titles;
    EXPECT_TRUE(WaitFor([&] {
      titles = platform::ReadWindowTitles();
      return titles.foreground == first_title && titles.stacked.size() == 3 && titles.stacked[0] == first_title;
    })) << titles.foreground;

    EXPECT_TRUE(platform::ActivateWindow(second));
    EXPECT_TRUE(WaitFor([&] {
      titles = platform::ReadWindowTitles();
      return titles.foreground == "second" && titles.stacked.size() == 3 && titles.stacked[0] == "second" &&
             titles.stacked[1] == first_title;
    }));
    // Minimised, a window is still on the desktop's list.
    EXPECT_TRUE(platform::ShowOtherWindow(second, platform::OtherWindowCommand::Minimize));
    ASSERT_TRUE(WaitFor([&] { return platform::IsWindowMinimized(second); }));
    titles = platform::ReadWindowTitles();
    EXPECT_NE(std::find(titles.stacked.begin(), titles.stacked.end(), "second"), titles.stacked.end());
    EXPECT_EQ(titles.stacked.size(), 3u);
  }).join();
  XCloseDisplay(own);
}

// Without a window manager: the root's viewable children, the last mapped on top, and the
// top-level window of whatever holds the focus.
TEST(WindowTitlesX11, WithoutAWindowManager) {
  testing_support::XvfbSession x("1280x800x24");
  Display* own = XOpenDisplay(x.display().c_str());
  ASSERT_NE(own, nullptr);
  const Window bottom = TitledWindow(own, "bottom", true);
  const Window top = TitledWindow(own, "top", false);
  const Window unmapped = TitledWindow(own, "never shown", true);
  const Window child = XCreateSimpleWindow(own, bottom, 5, 5, 20, 20, 0, 0, 0);
  XMapWindow(own, child);
  XMapWindow(own, bottom);
  XMapWindow(own, top);
  XSync(own, False);
  (void)unmapped;

  std::thread([&] {
    platform::WindowTitles titles = platform::ReadWindowTitles();
    EXPECT_EQ(titles.foreground, "") << "the focus is on the root";
    EXPECT_EQ(titles.stacked, (std::vector<std::string>{"top", "bottom"}));
    XSetInputFocus(own, child, RevertToParent, CurrentTime);
    XSync(own, False);
    EXPECT_EQ(platform::ReadWindowTitles().foreground, "bottom");
  }).join();
  XCloseDisplay(own);
}

}  // namespace
