// Text recognition with tesseract, initialised once on a worker thread of its own.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include "platform/ocr.h"

namespace platform {
namespace {

// Lives on the stack of the caller in RecognizeText, and its pointers are borrowed from there.
// That holds because Run does not return before `done` is set.
struct Request {
  const uint32_t* pixels = nullptr;
  int32_t width = 0, height = 0;
  const std::function<bool()>* cancel = nullptr;
  std::vector<OcrWord> words;
  bool ok = false;
  bool done = false;
};

class Worker {
 public:
  // Queues the request and waits for its answer.
  void Run(Request* request) {
    std::unique_lock lock(mutex_);
    // Checked under the mutex, so two first callers at once still start a single thread.
    if (!started_) {
      started_ = true;
      std::thread([this] { Loop(); }).detach();
    }
    queue_.push_back(request);
    // Callers and the worker wait on the same condition variable. Waking just one could pick a
    // caller whose request is not done and leave the worker asleep.
    cv_.notify_all();
    cv_.wait(lock, [request] { return request->done; });
  }

 private:
  static bool Cancel(void* cancel_this, int /*words*/) {
    const auto* cancel = static_cast<const std::function<bool()>*>(cancel_this);
    // An empty function means the run cannot be cancelled; calling it would throw.
    return *cancel && (*cancel)();
  }

  // Takes requests one at a time in queue order, so `api` is used by this thread alone. If Init
  // fails, requests are still marked done, with `ok` left false, so no caller waits forever.
  void Loop() {
    tesseract::TessBaseAPI api;
    const bool ready = api.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) == 0;
    if (ready) {
      api.SetPageSegMode(tesseract::PSM_AUTO);
      api.SetVariable("user_defined_dpi", "96");  // screen text has no resolution of its own
    }
    for (;;) {
      Request* request = nullptr;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return !queue_.empty(); });
        request = queue_.front();
        queue_.pop_front();
      }
      // Runs without the mutex, so other callers can queue meanwhile.
      if (ready) Recognize(api, request);
      std::lock_guard lock(mutex_);
      // Must be the last use of the request: once the lock is released, the caller may return and
      // its stack object is gone.
      request->done = true;
      cv_.notify_all();
    }
  }

  static void Recognize(tesseract::TessBaseAPI& api, Request* request) {
    const int32_t w = request->width, h = request->height;
    std::vector<unsigned char> rgb(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
    // Drops the top byte and splits the rest into three: 0x00FF8040 becomes 255, 128, 64.
    for (size_t i = 0, n = static_cast<size_t>(w) * static_cast<size_t>(h); i < n; ++i) {
      const uint32_t v = request->pixels[i];
      rgb[3 * i] = static_cast<unsigned char>(v >> 16);
      rgb[3 * i + 1] = static_cast<unsigned char>(v >> 8);
      rgb[3 * i + 2] = static_cast<unsigned char>(v);
    }
    api.SetImage(rgb.data(), w, h, 3, 3 * w);
    tesseract::ETEXT_DESC monitor;
    monitor.cancel = &Worker::Cancel;
    monitor.cancel_this = const_cast<std::function<bool()>*>(request->cancel);
    api.Recognize(&monitor);  // a cancelled run keeps the words found until then
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (it) {
      do {
        std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
        int left = 0, top = 0, right = 0, bottom = 0;
        // In a do-while, continue still evaluates the condition, so Next moves on past the skipped
        // word.
        if (!text || !it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom)) continue;
        request->words.push_back({text.get(), left, top, right - left, bottom - top});
      } while (it->Next(tesseract::RIL_WORD));
    }
    api.Clear();
    // Set also for a cancelled run or one that found no words.
    request->ok = true;
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Request*> queue_;
  bool started_ = false;
};

Worker& TheWorker() {
  // Lives to the end of the process: its thread never ends.
  static Worker* worker = new Worker;
  return *worker;
}

}  // namespace

// Blocks until the worker has answered. Bad arguments leave `*words` untouched; otherwise its old
// content is replaced, with nothing if the engine did not start.
bool RecognizeText(const uint32_t* pixels, int32_t width, int32_t height, const std::function<bool()>& cancel,
                   std::vector<OcrWord>* words) {
  if (!pixels || width <= 0 || height <= 0) return false;
  Request request;
  request.pixels = pixels;
  request.width = width;
  request.height = height;
  request.cancel = &cancel;
  TheWorker().Run(&request);
  *words = std::move(request.words);
  return request.ok;
}

}  // namespace platform
