// A file dialog on a desktop without a session bus, as the program runs from a terminal on a bare
// X server: it opens and closes without a word on the terminal. GTK's file dialogs store their
// settings through dconf, which reaches its service over the session bus; every failed write was
// a warning, 20 to 30 for each dialog.
#include <gtest/gtest.h>

#include <glib.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "file_dialog_answer.h"
#include "platform/window.h"
#include "program_desktop.h"

namespace {

std::mutex s_mutex;
std::vector<std::string> s_logged;

// Every log line of the libraries, kept for the test and passed on to the usual output.
GLogWriterOutput Keep(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
  std::string line;
  for (gsize i = 0; i < count; ++i) {
    const std::string key = fields[i].key;
    if ((key == "GLIB_DOMAIN" || key == "MESSAGE") && fields[i].length < 0) {
      line += static_cast<const char*>(fields[i].value) + std::string(" ");
    }
  }
  {
    const std::lock_guard lock(s_mutex);
    s_logged.push_back(line);
  }
  return g_log_writer_default(level, fields, count, data);
}

TEST(FileDialogWithoutABus, OpensAndClosesWithoutWarningsOnTheTerminal) {
  g_log_set_writer_func(&Keep, nullptr, nullptr);
  testing_support::ProgramDesktop desktop("1280x800x24");  // its bus address leads nowhere
  platform::InitThreads();
  ASSERT_TRUE(platform::InitUi());

  for (int round = 0; round < 2; ++round) {
    bool cancelled = false;
    std::thread answer([&] { cancelled = testing_support::CancelFileDialog(); });
    platform::FileDialogOptions options;
    options.title = "Import Sequences";
    options.filters = {{"Sequence Files", {"*.qseq", "*.qseqs"}}};
    EXPECT_FALSE(platform::ShowOpenFileDialog(options).has_value());
    answer.join();
    EXPECT_TRUE(cancelled) << "no dialog came up";
  }
  const std::lock_guard lock(s_mutex);
  for (const std::string& line : s_logged) EXPECT_EQ(line.find("dconf"), std::string::npos) << line;
}

}  // namespace
