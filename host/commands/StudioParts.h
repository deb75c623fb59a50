// The parts of fxhost's studio (Studio.h), one file per concern, and what they share:
//   StudioWorker.cpp    the GL worker and its queue: the one thread that touches GL
//   StudioPictures.cpp  opening the session, pictures, contact sheets and play (on the worker)
//   StudioRender.cpp    render jobs and output naming
//   Studio.cpp          the routes: HTTP handlers on the server's threads, and RunStudio
// Each file states its locking rule at its top. Studio::mutex_ guards everything that the
// server's threads and the worker both reach (control values, jobs, the waiting count, counters,
// the newest play stream's page); members marked worker-only are touched from worker tasks only;
// members fixed by Open() are read freely afterwards. Only the studio's own files include this.
#pragma once

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <httplib.h>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "host/commands/Cli.h"
#include "host/commands/IdleRules.h"
#include "host/commands/RenderJob.h"
#include "host/commands/Studio.h"
#include "host/media/Image.h"
#include "host/media/InputSource.h"
#include "host/media/Subprocess.h"

namespace fxhost::studio {

namespace fs = std::filesystem;
using json = nlohmann::json;

// [SECTION] limits
inline constexpr size_t kMaxBody = 1 << 20;    // any request body
inline constexpr size_t kExcerpt = 60;         // of the request's own text quoted in a message
inline constexpr size_t kMaxMessage = 400;     // an error message, whatever it quotes
inline constexpr int kConnectionThreads = 24;  // httplib's default is 8
inline constexpr int kMaxWaiting = 6;          // pictures and sheets waiting for the GL thread
inline constexpr int kCachedInputFrames = 24;  // decoded input frames kept for the next picture

// [SECTION] text

// The shortest text that reads back as the same float ("0.6", not "0.600000024").
inline std::string FloatText(float v) {
  char buf[32];
  for (int digits = 6; digits <= 9; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, static_cast<double>(v));
    if (std::strtof(buf, nullptr) == v) break;
  }
  return buf;
}

inline bool ValidUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    int more = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
    if (more < 0 || (more == 1 && c < 0xC2) || (more == 3 && c > 0xF4) || i + more >= s.size() + (more ? 0 : 1))
      return false;
    uint32_t cp = more == 0 ? c : c & (0x3F >> more);
    for (int k = 1; k <= more; ++k) {
      const unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((more == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (more == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += static_cast<size_t>(more) + 1;
  }
  return true;
}

// A request's own text as a message may quote it: at most kExcerpt bytes, whole characters.
inline std::string Excerpt(const std::string& s) {
  if (s.size() <= kExcerpt) return s;
  size_t n = kExcerpt;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n) + "...";
}

inline std::string JsonText(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

inline std::string EncodePng(const Image& img) {
  std::vector<uint8_t> png;
  fxhost::EncodePng(img, &png);
  return std::string(png.begin(), png.end());
}

// [SECTION] the GL thread (StudioWorker.cpp)

// The one thread that touches GL. Tasks run in the order posted; a task may call RunPending()
// to serve tasks posted since it started (a render job does, between its frames).
class GlWorker {
 public:
  ~GlWorker();  // Stop()

  void Start();
  void Post(std::function<void()> task);

  // Runs `task` on the worker and waits for it.
  template <typename T>
  T Call(std::function<T()> task) {
    std::packaged_task<T()> job(std::move(task));
    std::future<T> result = job.get_future();
    Post([&job] { job(); });
    return result.get();
  }

  // Runs the tasks posted so far, in order (from a task on the worker).
  void RunPending();
  // Runs what is queued, then ends the thread.
  void Stop();

 private:
  void Loop();

  std::mutex mutex_;  // the queue and stopping_
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::thread thread_;
};

// [SECTION] the studio

// One parameter the page shows: every float-valued one (text, file and buffer are left as set).
struct Control {
  const ParameterInfo* param;
  std::string displayName;
  float value;  // as sent to the plug-in
};

struct Job {
  std::string output;              // the file name in the out-dir
  std::vector<std::string> files;  // the names written, once done (a PNG sequence: every frame)
  std::string state = "running";
  int done = 0, total = 0;
  std::string message;
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
};

struct Reply {
  int status = 200;
  std::string body;
  std::string type = "image/png";
  std::vector<std::pair<std::string, std::string>> headers;
};

inline Reply ErrorReply(int status, std::string message) {
  if (message.size() > kMaxMessage) message = Excerpt(message.substr(0, kMaxMessage));
  return Reply{status, JsonText(json{{"error", message}}), "application/json", {}};
}

inline Reply PngReply(std::string png) { return Reply{200, std::move(png), "image/png", {}}; }

inline Reply JsonReply(const json& j, int status = 200) { return Reply{status, JsonText(j), "application/json", {}}; }

// Work for the GL thread on behalf of one request: dropped before it starts when the client has
// gone or a newer request of the same page and kind came in; a sheet also looks between cells.
struct Ticket {
  std::atomic<bool> dropped{false};
  bool Dropped() const { return dropped.load(); }
};

// The codecs the render form offers, by output extension (StudioRender.cpp).
json CodecsByExtension();

class Studio {
 public:
  explicit Studio(const StudioOptions& o) : o_(o) {}

  // [SECTION] StudioPictures.cpp: on the worker, opening and closing, pictures, sheets, play
  bool Open(std::string* err);
  void Close();
  int FrameAt(double t) const;
  bool PastTheEnd(double t, Reply* refusal) const;
  const Image* CachedInput(int j, double time) const;
  const Image& KeepInput(int j, double time, Image img);
  bool InputFrame(int j, double time, const Image** out, std::string* err);
  bool RenderAt(RenderSession& session, int j, double time, Image* out, std::string* err);
  bool Picture(double t, const std::vector<ResolvedSetting>& settings, Image* out, std::string* err);
  Reply Frame(double t, const std::vector<ResolvedSetting>& settings);
  Reply InputPicture(double t);
  static bool SameValues(const std::vector<ResolvedSetting>& a, const std::vector<ResolvedSetting>& b);
  Reply Sheet(double t, const Control& c, int count, std::vector<ResolvedSetting> settings, const Ticket& ticket);
  void Play(const httplib::Request& req, httplib::Response& res);
  std::string PlayEnding(uint64_t generation, const std::string& page, const Reply& r);
  Reply PlayFrame(uint64_t generation, int start, const std::vector<ResolvedSetting>& settings);

  // [SECTION] Studio.cpp: the routes, on the server's threads
  void Route(httplib::Server& svr, GlWorker& worker);
  bool Rendering();
  void Closing();
  static void Send(httplib::Response& res, const Reply& r);
  static httplib::Server::HandlerWithContentReader WithBody(
      std::function<Reply(const httplib::Request&, const std::string&)> handle);
  static bool ReadTime(const httplib::Request& req, double* t, std::string* err);
  Reply Ask(const httplib::Request& req, const std::string& kind, std::function<Reply(const Ticket&)> work);
  void CountDropped();
  const Control* Find(const std::string& name, std::string* err) const;
  json IdleConditions(const IdleRule& r) const;
  static int OptionPosition(const ParameterInfo& p, float value);
  json ParamsJson();
  Reply SetParam(const std::string& name, const std::string& body);
  std::vector<ResolvedSetting> Settings();
  std::string ValueText(const Control& c) const;
  std::vector<std::pair<std::string, std::string>> NamedValues();
  std::string PresetText();
  Reply LoadPreset(const std::string& text);

  // [SECTION] StudioRender.cpp: render jobs and output naming
  std::string InputStem() const;
  std::vector<std::string> OutputFiles(const std::string& name) const;
  bool Taken(const std::string& name) const;
  int RemoveEarlierFrames(const std::string& name, const std::vector<std::string>& written) const;
  bool FreeOutputName(const std::string& ext, std::string* name, std::string* err) const;
  std::string UserWords(std::string message) const;
  Reply StartRender(const std::string& body);
  Reply JobStatus(int id);
  Reply CancelRender(int id);
  std::string ResultPath(int id);
  Reply Still(int id);
  void ServeResult(int id, httplib::Response& res);

  StudioOptions o_;
  GlWorker* worker_ = nullptr;
  fs::path outDir_;
  std::set<FileId> inputIds_;  // the input's files: never an output
  std::string inputName_;
  SessionOptions sessionOptions_;
  // Worker-only: the sessions, the input and the last picture.
  RenderSession session_;
  RenderSession play_;
  uint64_t playing_ = 0;  // the stream play_ renders for
  int playNext_ = 0;
  InputSource input_;
  std::deque<std::pair<std::pair<int, double>, Image>> inputCache_;
  bool useInput_ = false;
  std::string lastPng_;
  double lastTime_ = 0.0;
  std::vector<ResolvedSetting> lastSettings_;
  // Fixed by Open().
  int width_ = 0, height_ = 0, frames_ = 1;
  double fps_ = 30.0;
  std::vector<ResolvedSetting> textSettings_;
  std::vector<IdleRule> idleRules_;
  std::vector<std::pair<std::string, std::string>> textPairs_;
  std::atomic<bool> closing_{false};
  std::atomic<uint64_t> playGeneration_{0};
  // Guarded by mutex_: control values, jobs and the requests waiting for the GL thread.
  std::mutex mutex_;
  std::vector<Control> controls_;
  std::map<int, Job> jobs_;
  bool rendering_ = false;
  std::string playPage_;  // the page of the newest play stream
  int waiting_ = 0;
  std::map<std::string, uint64_t> latest_;  // page and kind -> the newest request's turn
  struct {
    long long pictures = 0, sheets = 0, dropped = 0;
  } made_;
};

}  // namespace fxhost::studio
