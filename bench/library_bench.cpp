// Sequence edits in large libraries: the time of one edit on the UI thread (the page's command
// and the state message it leads to), the memory the program holds after a run of edits, what
// the saves write, and how long closing takes. The data layer runs on the fake platform with its
// files in a temporary folder; the saves are the Store's real save thread. Figures are printed,
// never asserted.
// Usage: tavrin_library_bench <scenario> [size] [edits]
//   moves      one sequence of size steps (10000), edits step moves (50), then closing
//   creates    edits new sequences (100) in a library of size sequences (3400)
//   stepadds   edits step adds (50) to a sequence of size steps (1798)
//   import     one import of size one-step sequences (100000)
//   bigimport  one import of one sequence of size steps (100000)
//   firstsave  the first save of size sequences (1000) loaded from a compact sequences.json
// bench/run_library_bench.sh runs them all at the sizes of the issue.
#include <malloc.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "model/global_config.h"
#include "model/model_services.h"
#include "model/seq_undo_history.h"
#include "model/sequence_store.h"
#include "model/toast_queue.h"
#include "platform/fake/fake_platform.h"
#include "store/profile_switch.h"
#include "store/seq_library.h"
#include "store/store.h"
#include "store/store_services.h"
#include "store/store_testing.h"
#include "ui/state_message.h"
#include "ui/ui_queue.h"
#include "ui/webview2_bridge.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::atomic<uint64_t> g_saves{0};
std::atomic<uint64_t> g_posted_bytes{0};
std::string g_dir;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The calling thread's processor time in milliseconds: on a shared machine the time an edit costs
// the UI thread, apart from the time it waited for a processor.
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Resident and peak resident memory in MB, from /proc.
double StatusMb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::strtod(line.c_str() + std::strlen(key), nullptr) / 1024.0;
  }
  return 0;
}
double RssMb() {
  malloc_trim(0);
  return StatusMb("VmRSS:");
}
double PeakMb() { return StatusMb("VmHWM:"); }

uint64_t FileBytes(const std::string& name) {
  std::error_code ec;
  const auto size = fs::file_size(g_dir + "/" + name, ec);
  return ec ? 0 : size;
}

double Mb(uint64_t bytes) { return static_cast<double>(bytes) / 1e6; }

// Until the save thread has nothing asked of it and no save runs.
void WaitForSaves() {
  for (;;) {
    while (Store::instance->SavePending()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    { std::lock_guard saving(Store::save_mutex()); }
    if (!Store::instance->SavePending()) return;
  }
}

void SetUpWorld() {
  g_dir = (fs::temp_directory_path() / ("tavrin-library-bench-" + std::to_string(getpid()))).string();
  fs::remove_all(g_dir);
  fs::create_directories(g_dir);
  platform::fake::Reset();
  platform::fake::FolderPaths().data = g_dir + "/Tavrin";
  platform::fake::FolderPaths().runtime = g_dir;
  GlobalConfig::Reset();
  g_model_services.notifications_on = [] { return true; };
  Store::instance = std::make_unique<Store>();
  StoreTesting::before_save = [] { g_saves.fetch_add(1); };
  WebView2Bridge::ui_thread = std::this_thread::get_id();
  WebView2Bridge::web_view = [](const std::string& json) { g_posted_bytes.fetch_add(json.size()); };
  WebView2Bridge::ready = true;
}

void TearDownWorld() {
  if (Store::instance && Store::instance->SaveThreadStarted()) Store::instance->StopSaveThread();
  Store::instance.reset();
  g_store_services = {};
  StoreTesting::before_save = nullptr;
  fs::remove_all(g_dir);
}

// One command as the page sends it, then the state message the main loop sends after it.
void Command(const nlohmann::json& message) {
  WebView2Bridge::HandleRawMessage(message.dump());
  StateMessage::Send(false);
}

SeqAction Step(size_t i) {
  SeqAction a;
  a.type = i % 3 == 0 ? SeqActionType::MouseLeftClick : SeqActionType::Delay;
  a.x = static_cast<int32_t>(i % 1920);
  a.y = static_cast<int32_t>(i % 1080);
  a.delay_ms = static_cast<int32_t>(10 + i % 90);
  return a;
}

std::string AddSequenceOf(size_t steps) {
  Sequence s;
  s.id = "s20260101000000" + std::to_string(10000 + g_seq_library.Count());
  s.name = "Farm " + std::to_string(g_seq_library.Count() + 1);
  for (size_t i = 0; i < steps; ++i) s.actions.push_back(Step(i));
  g_seq_library.Append(std::move(s));
  return g_seq_library.CopyAll().back().id;
}

struct Timing {
  std::vector<double> ms;
  std::vector<double> cpu_ms;
  void Add(double v, double cpu) {
    ms.push_back(v);
    cpu_ms.push_back(cpu);
  }
  double CpuMedian() const {
    std::vector<double> v = cpu_ms;
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
  }
  double Median() const {
    std::vector<double> v = ms;
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
  }
  double Mean() const {
    double sum = 0;
    for (const double v : ms) sum += v;
    return ms.empty() ? 0 : sum / static_cast<double>(ms.size());
  }
  double Max() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

void PrintEdits(const char* what, const Timing& t) {
  std::printf("%-34s median %.2f ms, mean %.2f ms, max %.2f ms over %zu; UI thread's processor time median %.2f ms\n",
              what, t.Median(), t.Mean(), t.Max(), t.ms.size(), t.CpuMedian());
}

void PrintFiles() {
  std::printf("%-34s config.json %.1f MB, sequences.json %.1f MB\n", "files", Mb(FileBytes("Tavrin/config.json")),
              Mb(FileBytes("Tavrin/sequences.json")));
}

// The close of the main window, as far as the data goes (MainWindow::Destroy): the window's place
// into the profile, the save thread's end, and the last save of the settings with the sequences
// once every run has stopped.
double Close() {
  const auto start = Clock::now();
  Profile profile = Store::instance->CopyCurrentProfile();
  profile.cfg.window_pos_saved = true;
  Store::instance->UpdateCurrentProfile(std::move(profile));
  Store::instance->StopSaveThread(false);
  SaveSequencesAtExit();
  return Ms(Clock::now() - start);
}

void Moves(size_t steps, size_t edits) {
  const std::string id = AddSequenceOf(steps);
  SyncSequencesToProfile();
  StateMessage::Send(true);
  WaitForSaves();
  const double rss_before = RssMb();
  const uint64_t saves_before = g_saves.load();
  std::printf("one sequence of %zu steps, %zu step moves\n", steps, edits);
  std::printf("%-34s %.0f MB\n", "resident before the moves", rss_before);
  Timing t;
  for (size_t i = 0; i < edits; ++i) {
    const auto start = Clock::now();
    const double cpu = ThreadCpuMs();
    Command({{"action", "seqMoveAction"}, {"id", id}, {"idx", std::to_string(i % (steps - 1))}, {"dir", "1"}});
    t.Add(Ms(Clock::now() - start), ThreadCpuMs() - cpu);
  }
  PrintEdits("one step move", t);
  const auto settle = Clock::now();
  WaitForSaves();
  std::printf("%-34s %.0f ms after the last move\n", "saves done", Ms(Clock::now() - settle));
  const uint64_t saves = g_saves.load() - saves_before;
  const uint64_t per_save = FileBytes("Tavrin/config.json") + FileBytes("Tavrin/sequences.json");
  std::printf("%-34s %llu saves of %.1f MB (%.1f MB per move)\n", "written", static_cast<unsigned long long>(saves),
              Mb(per_save), Mb(per_save) * static_cast<double>(saves) / static_cast<double>(edits));
  const double rss_after = RssMb();
  std::printf("%-34s %.0f MB (+%.0f MB, %.1f MB per move held)\n", "resident after the moves", rss_after,
              rss_after - rss_before, (rss_after - rss_before) / static_cast<double>(edits));
  std::printf("%-34s %.0f ms\n", "close", Close());
  std::printf("%-34s %.0f MB\n", "peak resident", PeakMb());
}

void Creates(size_t size, size_t edits) {
  for (size_t i = 0; i < size; ++i) AddSequenceOf(0);
  SyncSequencesToProfile();
  StateMessage::Send(true);
  WaitForSaves();
  std::printf("%zu new sequences in a library of %zu\n", edits, size);
  Timing t;
  for (size_t i = 0; i < edits; ++i) {
    const auto start = Clock::now();
    const double cpu = ThreadCpuMs();
    Command({{"action", "seqCreate"}, {"name", ""}});
    t.Add(Ms(Clock::now() - start), ThreadCpuMs() - cpu);
  }
  PrintEdits("one create", t);
  WaitForSaves();
  PrintFiles();
  std::printf("%-34s %.0f MB\n", "peak resident", PeakMb());
}

void StepAdds(size_t steps, size_t edits) {
  const std::string id = AddSequenceOf(steps);
  SyncSequencesToProfile();
  StateMessage::Send(true);
  WaitForSaves();
  std::printf("%zu step adds to a sequence of %zu steps\n", edits, steps);
  Timing t;
  for (size_t i = 0; i < edits; ++i) {
    const auto start = Clock::now();
    const double cpu = ThreadCpuMs();
    Command({{"action", "seqAddAction"}, {"id", id}, {"type", "0"}, {"delay_ms", "50"}});
    t.Add(Ms(Clock::now() - start), ThreadCpuMs() - cpu);
  }
  PrintEdits("one step add", t);
  WaitForSaves();
  PrintFiles();
  std::printf("%-34s %.0f MB\n", "peak resident", PeakMb());
}

void Import(const std::string& text, const char* what) {
  std::printf("%s: a file of %.1f MB\n", what, Mb(text.size()));
  const double rss_before = RssMb();
  const auto start = Clock::now();
  Command({{"action", "seqImportAll"}, {"json", text}});
  std::printf("%-34s %.0f ms\n", "import", Ms(Clock::now() - start));
  const auto settle = Clock::now();
  WaitForSaves();
  std::printf("%-34s %.0f ms after the import\n", "saves done", Ms(Clock::now() - settle));
  PrintFiles();
  std::printf("%-34s %.0f MB (+%.0f MB)\n", "resident after", RssMb(), RssMb() - rss_before);
  std::printf("%-34s %.0f ms\n", "close", Close());
  std::printf("%-34s %.0f MB\n", "peak resident", PeakMb());
}

std::string OneLineSequences(size_t count) {
  std::string text = "[";
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += R"({"id":"x)" + std::to_string(i) + R"(","name":"S)" + std::to_string(i) +
            R"(","actions":[{"type":"Delay","delay_ms":50}]})";
  }
  return text + "]";
}

std::string OneSequenceOfSteps(size_t steps) {
  std::string text = R"({"id":"big","name":"Big","actions":[)";
  for (size_t i = 0; i < steps; ++i) {
    if (i > 0) text += ',';
    text += R"({"type":"MouseMove","x":)" + std::to_string(i % 1920) + R"(,"y":)" + std::to_string(i % 1080) + "}";
  }
  return text + "]}";
}

void FirstSave(size_t count) {
  fs::create_directories(g_dir + "/Tavrin");
  {
    std::ofstream out(g_dir + "/Tavrin/sequences.json", std::ios::binary);
    std::string text = "[";
    for (size_t i = 0; i < count; ++i) {
      if (i > 0) text += ',';
      text += R"({"id":"s)" + std::to_string(i) + R"(","name":"Farm )" + std::to_string(i) + R"(","actions":[)";
      for (int k = 0; k < 10; ++k)
        text += std::string(k ? "," : "") + R"({"type":"Delay","delay_ms":)" + std::to_string(k) + "}";
      text += "]}";
    }
    out << text << "]";
  }
  std::printf("the first save of %zu sequences read from a compact file of %.1f MB\n", count,
              Mb(FileBytes("Tavrin/sequences.json")));
  g_seq_library.LoadFile();
  const auto start = Clock::now();
  SyncSequencesToProfile();
  WaitForSaves();
  std::printf("%-34s %.0f ms\n", "sync and save", Ms(Clock::now() - start));
  PrintFiles();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string scenario = argc > 1 ? argv[1] : "";
  const auto arg = [&](int i, size_t def) {
    return argc > i ? static_cast<size_t>(std::strtoull(argv[i], nullptr, 10)) : def;
  };
  SetUpWorld();
  if (scenario == "moves") {
    Moves(arg(2, 10000), arg(3, 50));
  } else if (scenario == "creates") {
    Creates(arg(2, 3400), arg(3, 100));
  } else if (scenario == "stepadds") {
    StepAdds(arg(2, 1798), arg(3, 50));
  } else if (scenario == "import") {
    Import(OneLineSequences(arg(2, 100000)), "an import of one-step sequences");
  } else if (scenario == "bigimport") {
    Import(OneSequenceOfSteps(arg(2, 100000)), "an import of one sequence of many steps");
  } else if (scenario == "firstsave") {
    FirstSave(arg(2, 1000));
  } else {
    std::fprintf(stderr,
                 "usage: tavrin_library_bench moves|creates|stepadds|import|bigimport|firstsave [size] [edits]\n");
    TearDownWorld();
    return 2;
  }
  TearDownWorld();
  return 0;
}
