/*
 * Calls helpers of WebView2Bridge directly, without a window, a page or a command message. Two
 * tests follow a file through the write to a temp file and the rename onto the target, with
 * ErrorOf turning a thrown error into text to compare. The others feed JSON values to a counting
 * functor, key events to the shortcut filter and paths to the scheme handler. Each test builds its
 * own data, so their order does not matter.
 */
#include "ui/command_frame.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "ui/webview2_bridge.h"

namespace {

namespace fs = std::filesystem;

// An empty result means the write succeeded; otherwise it is the message of the
// std::runtime_error. An exception of another type passes through and fails the calling test.
std::string ErrorOf(const std::string& target, const std::string& data) {
  try {
    WebView2Bridge::WriteViaTemp(target, data);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

TEST(WriteViaTemp, ReplacesTheTargetAndLeavesNoTempFile) {
  testing_support::TempDir dir;
  const std::string target = dir / "out.json";
  testing_support::WriteFile(target, "old contents");
  // The length is given because a plain const char* would end at the embedded \0. It counts 11
  // characters plus the literal's own terminator, so the file must hold 12 bytes, with CR LF and
  // both nulls unchanged.
  EXPECT_EQ(ErrorOf(target, std::string("new\r\n\0bytes", 12)), "");
  EXPECT_EQ(testing_support::ReadFile(target), std::string("new\r\n\0bytes", 12));
  EXPECT_FALSE(fs::exists(target + ".tmp"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1);  // nor one of another name
}

TEST(WriteViaTemp, FailuresNameTheStepAndKeepTheOldFile) {
  testing_support::TempDir dir;
  EXPECT_EQ(ErrorOf(dir / "missing/out.json", "x"), "could not open temp file");

  // The target is a folder that holds a file: the rename fails, the temp file goes, the folder stays.
  const fs::path busy = dir / "busy";
  fs::create_directory(busy);
  testing_support::WriteFile((busy / "keep").string(), "kept");
  EXPECT_EQ(ErrorOf(busy.string(), "x"), "rename failed");
  EXPECT_FALSE(fs::exists(busy.string() + ".tmp"));
  EXPECT_EQ(testing_support::ReadFile((busy / "keep").string()), "kept");
}

TEST(AppendImportedProfile, CountsReadsAndKeepsTheFirstError) {
  int attempted = 0, read = 0;
  std::vector<Profile> destination;
  std::string first_error;
  // The calls below change these four locals, so they must outlive the functor.
  const WebView2Bridge::AppendImportedProfile append{attempted, destination, read, first_error};
  append(nlohmann::json{{"name", "one"}});
  append(nlohmann::json{{"name", 5}});
  append(nlohmann::json{{"name", "three"}});
  // A second failure: attempted goes up to 4, read stays at 2, and first_error still holds the
  // message from the numeric name.
  append(nlohmann::json::array());
  EXPECT_EQ(attempted, 4);
  EXPECT_EQ(read, 2);
  ASSERT_EQ(destination.size(), 2u);
  EXPECT_EQ(destination[0].name, "one");
  EXPECT_EQ(destination[1].name, "three");
  EXPECT_NE(first_error.find("type must be string"), std::string::npos) << first_error;
}

TEST(BrowserShortcuts, OnlyBrowserActionsAreStopped) {
  struct Case {
    uint16_t vk;
    bool ctrl, alt, shift;
    bool stopped;
  };
  // The modifiers decide as much as the key: 'I' is stopped with Ctrl+Shift but not with Ctrl
  // alone, and 'R' with Ctrl but not with Ctrl+Alt, which is how Windows reports AltGr.
  const std::vector<Case> cases = {
      {'R', true, false, false, true},
      {'R', true, false, true, true},  // reload
      {'P', true, false, false, true},
      {'F', true, false, false, true},  // print, find
      {'G', true, false, false, true},
      {'U', true, false, false, true},  // find next, source
      {0xBB, true, false, false, true},
      {0xBD, true, false, false, true},
      {'0', true, false, false, true},
      {'I', true, false, true, true},
      {'J', true, false, true, true},  // developer tools
      {0x74, false, false, false, true},
      {0x7B, false, false, false, true},
      {0x72, false, false, false, true},
      // Editing and typing keys reach the page.
      {'A', true, false, false, false},
      {'C', true, false, false, false},
      {'V', true, false, false, false},
      {'X', true, false, false, false},
      {'Z', true, false, false, false},
      {'I', true, false, false, false},
      {0x08, false, false, false, false},
      {0x09, false, false, false, false},
      {0x20, false, false, false, false},
      {0x25, false, false, false, false},
      {0x27, false, false, false, false},
      {0x24, false, false, false, false},
      {0x23, false, false, false, false},
      {0x21, false, false, false, false},
      {0x22, false, false, false, false},
      {0x25, true, false, false, false},
      {0x0D, false, false, false, false},
      {'S', true, true, false, false},
      {'R', true, true, false, false},
      {0x74, false, true, false, false},
  };
  for (const Case& c : cases) {
    platform::KeyEvent key;
    key.vk = c.vk;
    key.ctrl = c.ctrl;
    key.alt = c.alt;
    key.shift = c.shift;
    EXPECT_EQ(WebView2Bridge::IsBrowserShortcut(key), c.stopped)
        << "vk " << c.vk << " ctrl " << c.ctrl << " alt " << c.alt << " shift " << c.shift;
  }
}

TEST(ServeScheme, NothingOutsideWhatThePageNeeds) {
  // An empty optional means nothing is served. The list has plain names besides the climb through
  // "..", so refusing ".." alone would not pass.
  for (const char* path : {"/", "/bg/active", "/../config.json", "/config.json", "/etc/passwd"}) {
    EXPECT_FALSE(WebView2Bridge::ServeScheme(path).has_value()) << path;
  }
}

}  // namespace
