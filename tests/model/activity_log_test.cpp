/*
 * Checks the activity log's JSON and text renderings, its limit of 500 entries, its change counter
 * and its use from several threads. The fixture fixes the fake local time before each test, so
 * expected strings can hold literal timestamps, and each test starts with a log of its own. The
 * shorthand functions write to a global log shared by the whole process, so their test clears it
 * before and after.
 */
#include "model/activity_log.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/fake/fake_platform.h"

namespace {

class ActivityLogTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::fake::Reset();
    platform::fake::SetLocalTime({2026, 3, 14, 9, 5, 3, 0, 6}, 0);
  }
  ActivityLog log;
};

}  // namespace

TEST_F(ActivityLogTest, JsonEscapesExactlyAsSpecifiedForTheStateMessage) {
  struct Case {
    std::string msg;
    std::string json;
  };
  const Case kCases[] = {
      {"plain", "plain"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"C:\\path\\x", "C:\\\\path\\\\x"},
      {"line1\nline2", "line1\\nline2"},
      {"tab\there", "tab\\u0009here"},
      {"cr\rend", "cr\\u000dend"},
      {std::string("nul\0x", 5), "nul\\u0000x"},
      {"\x01\x1f", "\\u0001\\u001f"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"slash / and \x7f", "slash / and \x7f"},
  };
  for (const Case& c : kCases) {
    ActivityLog one;
    one.Add(LogLevel::Info, c.msg);
    EXPECT_EQ(one.ToJson(), "[{\"ts\":\"09:05:03\",\"cat\":\"INFO\",\"msg\":\"" + c.json + "\"}]");
    EXPECT_EQ(one.DumpText(), "[09:05:03] [INFO] " + c.msg + "\r\n");
  }
}

TEST_F(ActivityLogTest, TwoEntriesLevelsAndEmptyForms) {
  EXPECT_EQ(log.ToJson(), "[]");
  EXPECT_EQ(log.DumpText(), "");
  log.Add(LogLevel::Session, "a");
  platform::fake::SetLocalTime({2026, 3, 14, 23, 59, 59, 0, 6}, 0);
  log.Add(LogLevel::Profile, "b");
  EXPECT_EQ(log.ToJson(),
            "[{\"ts\":\"09:05:03\",\"cat\":\"SESSION\",\"msg\":\"a\"},"
            "{\"ts\":\"23:59:59\",\"cat\":\"PROFILE\",\"msg\":\"b\"}]");
  EXPECT_EQ(log.DumpText(), "[09:05:03] [SESSION] a\r\n[23:59:59] [PROFILE] b\r\n");

  struct Case {
    uint8_t code;
    const char* name;
  };
  // Code 200 has no level of its own and reads as INFO.
  constexpr Case kLevels[] = {{0, "SESSION"}, {1, "PROFILE"}, {2, "CONFIG"}, {3, "ERROR"}, {4, "INFO"}, {200, "INFO"}};
  for (const Case& c : kLevels) EXPECT_STREQ(LogLevelName(static_cast<LogLevel>(c.code)), c.name);
}

TEST_F(ActivityLogTest, KeepsTheNewest500AndCountsEveryChange) {
  EXPECT_EQ(log.version.load(), 1u);
  for (int i = 0; i < 501; ++i) log.Add(LogLevel::Info, "m" + std::to_string(i));
  EXPECT_EQ(log.Size(), 500u);
  // The counter starts at 1 and rises once for each Add, 1 + 501 = 502; dropping m0 adds nothing.
  // The two clears below make it 504.
  EXPECT_EQ(log.version.load(), 502u);
  const std::string json = log.ToJson();
  EXPECT_EQ(json.find("\"m0\""), std::string::npos);
  // The quotes matter here: a bare m1 would also be found in m10.
  EXPECT_NE(json.find("\"m1\""), std::string::npos);
  EXPECT_NE(json.find("\"m500\""), std::string::npos);
  log.Clear();
  log.Clear();  // clearing an empty log is still a change
  EXPECT_EQ(log.Size(), 0u);
  EXPECT_EQ(log.version.load(), 504u);
}

TEST_F(ActivityLogTest, WritersOnManyThreadsLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 100; ++i) log.Add(LogLevel::Error, std::to_string(t));
    });
  }
  std::string last;
  // These reads may overlap the writers. Their content depends on timing, so only the totals after
  // the joins are checked: 4 x 100 entries, below the limit.
  for (int i = 0; i < 50; ++i) last = log.ToJson();
  for (auto& th : threads) th.join();
  EXPECT_EQ(log.Size(), 400u);
  EXPECT_EQ(log.version.load(), 401u);
}

TEST_F(ActivityLogTest, ShorthandsUseTheGlobalLog) {
  g_activity_log.Clear();
  LogError("bad");
  LogSession("started");
  EXPECT_EQ(g_activity_log.DumpText(), "[09:05:03] [ERROR] bad\r\n[09:05:03] [SESSION] started\r\n");
  g_activity_log.Clear();
}
