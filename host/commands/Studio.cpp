#include "host/commands/Studio.h"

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
#include <system_error>
#include <thread>

#include "host/commands/Cli.h"
#include "host/commands/ContactSheet.h"
#include "host/commands/IdleRules.h"
#include "host/commands/OutputNames.h"
#include "host/commands/Preset.h"
#include "host/commands/RenderJob.h"
#include "host/commands/StudioPage.h"
#include "host/commands/StudioServer.h"
#include "host/media/FramePattern.h"
#include "host/media/Image.h"
#include "host/media/InputSource.h"
#include "host/media/Subprocess.h"
#include "host/media/VideoIO.h"

namespace fxhost {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// [SECTION] limits
constexpr size_t kMaxBody = 1 << 20;    // any request body
constexpr size_t kExcerpt = 60;         // of the request's own text quoted in a message
constexpr size_t kMaxMessage = 400;     // an error message, whatever it quotes
constexpr int kConnectionThreads = 24;  // httplib's default is 8
constexpr int kMaxWaiting = 6;          // pictures and sheets waiting for the GL thread
constexpr int kCachedInputFrames = 24;  // decoded input frames kept for the next picture

// [SECTION] text

// The shortest text that reads back as the same float ("0.6", not "0.600000024").
std::string FloatText(float v) {
  char buf[32];
  for (int digits = 6; digits <= 9; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, static_cast<double>(v));
    if (std::strtof(buf, nullptr) == v) break;
  }
  return buf;
}

bool ValidUtf8(const std::string& s) {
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
std::string Excerpt(const std::string& s) {
  if (s.size() <= kExcerpt) return s;
  size_t n = kExcerpt;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n) + "...";
}

std::string JsonText(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string EncodePng(const Image& img) {
  std::vector<uint8_t> png;
  fxhost::EncodePng(img, &png);
  return std::string(png.begin(), png.end());
}

// [SECTION] signals: the first stops serving and lets a render finish; the second ends the render
// (its children and its part files) and the studio with 128 + the signal's number.
volatile std::sig_atomic_t g_signals = 0;

extern "C" void OnStopSignal(int sig) {
  g_signals = g_signals + 1;
  if (g_signals >= 2) InterruptNow(sig);
}

}  // namespace

bool CheckStudioOutputName(const std::string& name, std::string* err) {
  if (name.empty()) {
    *err = "no output name given";
  } else if (name.size() > 200) {
    *err = "output name too long (at most 200 characters)";
  } else if (!ValidUtf8(name)) {
    *err = "the output name is not valid UTF-8 text";
  } else if (name.find_first_of("/\\:") != std::string::npos || name.find("..") != std::string::npos) {
    *err = "output name '" + Excerpt(name) + "' must be a plain file name: no folder, no '..'";
  } else if (name[0] == '.') {
    *err = "output name '" + Excerpt(name) + "' must not start with '.'";
  } else if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
    *err = "output name holds a control character";
  } else if (OutputContainerFor(name) == nullptr) {
    *err = "output name '" + Excerpt(name) + "' must end in " + OutputExtensionList();
  } else {
    // The frame-number patterns and the names no platform may be given, as `render` takes them.
    FramePattern pattern;
    return CheckOutputPattern(name, &pattern, err);
  }
  return false;
}

// The codecs the render form offers, by output extension, as the writer takes them.
static json CodecsByExtension() {
  json out = json::object();
  for (const OutputContainer& c : OutputContainers()) {
    json names = json::array();
    for (const OutputCodec& codec : c.codecs) names.push_back(codec.name);
    out[c.extension.substr(1)] = names;
  }
  return out;
}

bool CheckStudioCodec(const std::string& name, const std::string& codec, int width, int height, std::string* err) {
  std::string chosen;
  return ChooseCodec(name, codec, &chosen, err) && CheckCodecSize(chosen, width, height, err);
}

bool StudioRequestAllowed(int port, const std::string& host, const std::string& origin, bool changesState,
                          std::string* why) {
  const std::string p = ":" + std::to_string(port);
  if (host != "127.0.0.1" + p && host != "localhost" + p) {
    *why = "forbidden host '" + Excerpt(host) + "'";
    return false;
  }
  if (changesState && !origin.empty() && origin != "http://" + host) {
    *why = "forbidden origin '" + Excerpt(origin) + "'";
    return false;
  }
  return true;
}

namespace {

// [SECTION] the GL thread

// The one thread that touches GL. Tasks run in the order posted; a task may call RunPending()
// to serve tasks posted since it started (a render job does, between its frames).
class GlWorker {
 public:
  ~GlWorker() { Stop(); }

  void Start() {
    thread_ = std::thread([this] { Loop(); });
  }

  void Post(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
  }

  // Runs `task` on the worker and waits for it.
  template <typename T>
  T Call(std::function<T()> task) {
    std::packaged_task<T()> job(std::move(task));
    std::future<T> result = job.get_future();
    Post([&job] { job(); });
    return result.get();
  }

  void RunPending() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  // Runs what is queued, then ends the thread.
  void Stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

 private:
  void Loop() {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty()) return;
      }
      RunPending();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::thread thread_;
};

// [SECTION] the run-in's input, fetched beside the GL work

// The input pictures of frames first..last, fetched in order on a helper thread while the caller
// does other work (restarts the instance, renders the frames already there); Wait(j) hands over
// frame j once it is there. The helper stops at the first failure, and when the fetch is dropped:
// the destructor waits for the picture being fetched, never for the rest.
class InputFetch {
 public:
  using FetchFrame = std::function<bool(int j, Image* picture, std::string* err)>;

  InputFetch() = default;
  ~InputFetch() { Stop(); }
  InputFetch(const InputFetch&) = delete;
  InputFetch& operator=(const InputFetch&) = delete;

  void Start(int first, int last, FetchFrame fetch) {
    first_ = first;
    pictures_.resize(static_cast<size_t>(last - first + 1));
    fetch_ = std::move(fetch);
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      Run();  // no thread to be had: fetched here and now
    }
  }

  // Frame j's picture, waited for; null with *err once fetching it failed.
  const Image* Wait(int j, std::string* err) {
    const size_t i = static_cast<size_t>(j - first_);
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait(lock, [&] { return done_ > i || failed_; });
    if (done_ > i) return &pictures_[i];
    *err = error_;
    return nullptr;
  }

  // Every picture, in order, once each has been waited for.
  std::vector<Image>& Pictures() { return pictures_; }

 private:
  void Run() {
    for (size_t i = 0; i < pictures_.size(); ++i) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
      }
      std::string err;
      const bool ok = fetch_(first_ + static_cast<int>(i), &pictures_[i], &err);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ok) {
          done_ = i + 1;
        } else {
          failed_ = true;
          error_ = err;
        }
      }
      arrived_.notify_all();
      if (!ok) return;
    }
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    if (thread_.joinable()) thread_.join();
  }

  int first_ = 0;
  std::vector<Image> pictures_;
  FetchFrame fetch_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  size_t done_ = 0;  // pictures_[0, done_) are there
  bool failed_ = false, stopping_ = false;
  std::string error_;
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

Reply ErrorReply(int status, std::string message) {
  if (message.size() > kMaxMessage) message = Excerpt(message.substr(0, kMaxMessage));
  return Reply{status, JsonText(json{{"error", message}}), "application/json", {}};
}

Reply PngReply(std::string png) { return Reply{200, std::move(png), "image/png", {}}; }

Reply JsonReply(const json& j, int status = 200) { return Reply{status, JsonText(j), "application/json", {}}; }

// Work for the GL thread on behalf of one request: dropped before it starts when the client has
// gone or a newer request of the same page and kind came in; a sheet also looks between cells.
struct Ticket {
  std::atomic<bool> dropped{false};
  bool Dropped() const { return dropped.load(); }
};

class Studio {
 public:
  explicit Studio(const StudioOptions& o) : o_(o) {}

  // On the worker: opens the session and the input and makes the controls.
  bool Open(std::string* err) {
    std::error_code ec;
    fs::create_directories(o_.outDir, ec);
    outDir_ = fs::canonical(o_.outDir, ec);
    if (ec || !fs::is_directory(outDir_)) {
      *err = "cannot use --out-dir '" + o_.outDir + "'" + (ec ? ": " + ec.message() : "");
      return false;
    }
    const bool haveInput = !o_.input.empty();
    InputPlan plan;
    if (!PlanInput(o_.input, o_.width, o_.height, o_.frames, o_.fps, &input_, &plan, err)) return false;
    width_ = plan.width;
    height_ = plan.height;
    frames_ = std::max(plan.total, 1);  // a clip of unknown length: its first frame
    fps_ = plan.rate.Value();
    input_.PrepareSeeking();  // pictures jump about the clip
    for (const std::string& f : input_.Files()) {
      FileId id;
      if (FileIdOf(f, &id)) inputIds_.insert(id);
    }
    inputName_ = InputStem();

    sessionOptions_.pluginPath = o_.pluginPath;
    sessionOptions_.width = width_;
    sessionOptions_.height = height_;
    sessionOptions_.bpm = o_.bpm;
    sessionOptions_.settings = o_.settings;
    sessionOptions_.settingOrigins = o_.settingOrigins;
    if (!session_.Open(sessionOptions_, err)) return false;
    useInput_ = session_.NumInputs() > 0;
    if (useInput_ && !haveInput) {
      *err = std::string("this ") + PluginTypeName(session_.Info().type) +
             " needs an input (--input FILE, CLIP, PATTERN or synth:dancer)";
      return false;
    }
    const std::vector<ParameterInfo>& params = session_.Parameters();
    const std::vector<std::string>& names = session_.DisplayNames();
    for (const ParameterInfo& p : params) {
      if (IsTextParameterType(p.type) || p.type == kTypeBuffer) continue;
      const std::string& dn = p.index < names.size() && !names[p.index].empty() ? names[p.index] : p.name;
      controls_.push_back(Control{&p, dn, p.defaultValue});
    }
    // The plug-in's rules for controls with no effect, when it ships them; a broken file costs
    // the notes, not the studio.
    std::string rulesErr;
    if (!LoadIdleRules(IdleRulesPathFor(o_.pluginPath), &idleRules_, &rulesErr)) {
      std::fprintf(stderr, "fxhost: studio: no notes for idle controls: %s\n", rulesErr.c_str());
      idleRules_.clear();
    }
    // The opening settings, already checked by the session, give the starting values.
    for (const auto& [name, value] : o_.settings) {
      ResolvedSetting rs;
      if (!ResolveSetting(params, names, name, value, &rs, err)) return false;
      if (rs.isText) {
        textSettings_.push_back(rs);
        textPairs_.emplace_back(name, value);
        continue;
      }
      for (Control& c : controls_) {
        if (c.param->index == rs.index) c.value = rs.value;
      }
    }
    return true;
  }

  // On the worker, at the end.
  void Close() {
    play_.Close();
    session_.Close();
  }

  void Route(httplib::Server& svr, GlWorker& worker) {
    worker_ = &worker;
    for (const char* path : {"/", "/index.html", "/studio.js", "/studio.css"}) {
      svr.Get(path, [](const httplib::Request& req, httplib::Response& res) {
        const EmbeddedFile* f = StudioPageFile(req.path);
        res.set_header("Content-Security-Policy", kStudioPagePolicy);
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Cache-Control", "no-cache");
        res.set_content(f->text, f->size, StudioPageType(*f));
      });
    }
    svr.Get("/api/params",
            [this](const httplib::Request&, httplib::Response& res) { Send(res, JsonReply(ParamsJson())); });
    svr.Put(R"(/api/params/([^/]+))", WithBody([this](const httplib::Request& req, const std::string& body) {
              return SetParam(req.matches[1], body);
            }));
    svr.Get("/api/clip", [this](const httplib::Request&, httplib::Response& res) {
      const json clip = {{"width", width_},     {"height", height_},
                         {"frames", frames_},   {"fps", fps_},
                         {"warmup", o_.warmup}, {"plugin", session_.Info().name},
                         {"input", inputName_}, {"codecs", CodecsByExtension()}};
      Send(res, JsonReply(clip));
    });
    svr.Get("/api/status", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex_);
      Send(res, JsonReply({{"waiting", waiting_},
                           {"pictures", made_.pictures},
                           {"sheets", made_.sheets},
                           {"dropped", made_.dropped},
                           {"rendering", rendering_}}));
    });
    svr.Get("/api/frame.png", [this](const httplib::Request& req, httplib::Response& res) {
      double t = 0.0;
      std::string err;
      if (!ReadTime(req, &t, &err)) return Send(res, ErrorReply(400, err));
      const std::vector<ResolvedSetting> settings = Settings();
      Send(res, Ask(req, "picture", [this, t, settings](const Ticket&) { return Frame(t, settings); }));
    });
    svr.Get("/api/input.png", [this](const httplib::Request& req, httplib::Response& res) {
      double t = 0.0;
      std::string err;
      if (!ReadTime(req, &t, &err)) return Send(res, ErrorReply(400, err));
      Send(res, Ask(req, "picture", [this, t](const Ticket&) { return InputPicture(t); }));
    });
    svr.Get("/api/sheet.png", [this](const httplib::Request& req, httplib::Response& res) {
      double t = 0.0;
      std::string err;
      if (!ReadTime(req, &t, &err)) return Send(res, ErrorReply(400, err));
      int count = 5;
      if (req.has_param("count") && (!ParseCount(req.get_param_value("count"), &count, &err) || count > kMaxSweepCount))
        return Send(res, ErrorReply(400, "count must be a whole number from 1 to " + std::to_string(kMaxSweepCount)));
      const Control* c = Find(req.get_param_value("param"), &err);
      if (c == nullptr) return Send(res, ErrorReply(ValidUtf8(req.get_param_value("param")) ? 404 : 400, err));
      const std::vector<ResolvedSetting> settings = Settings();
      Send(res, Ask(req, "sheet", [this, t, c, count, settings](const Ticket& ticket) {
             return Sheet(t, *c, count, settings, ticket);
           }));
    });
    svr.Get("/api/play", [this](const httplib::Request& req, httplib::Response& res) { Play(req, res); });
    svr.Get("/api/preset", [this](const httplib::Request&, httplib::Response& res) {
      Send(res, Reply{200, PresetText(), "text/plain; charset=utf-8", {}});
    });
    svr.Put("/api/preset",
            WithBody([this](const httplib::Request&, const std::string& body) { return LoadPreset(body); }));
    svr.Get("/api/output-name", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string ext = req.has_param("ext") ? req.get_param_value("ext") : "mp4";
      std::string name, err;
      if (!FreeOutputName(ext, &name, &err)) return Send(res, ErrorReply(400, err));
      Send(res, JsonReply({{"output", name}}));
    });
    svr.Post("/api/render",
             WithBody([this](const httplib::Request&, const std::string& body) { return StartRender(body); }));
    svr.Get(R"(/api/render/(\d{1,9}))", [this](const httplib::Request& req, httplib::Response& res) {
      Send(res, JobStatus(std::stoi(req.matches[1])));
    });
    svr.Post(R"(/api/render/(\d{1,9})/cancel)", WithBody([this](const httplib::Request& req, const std::string&) {
               return CancelRender(std::stoi(req.matches[1]));
             }));
    svr.Get(R"(/api/render/(\d{1,9})/still\.png)", [this](const httplib::Request& req, httplib::Response& res) {
      const int id = std::stoi(req.matches[1]);
      Send(res, Ask(req, "still", [this, id](const Ticket&) { return Still(id); }));
    });
    svr.Get(R"(/api/render/(\d{1,9})/file)", [this](const httplib::Request& req, httplib::Response& res) {
      ServeResult(std::stoi(req.matches[1]), res);
    });
  }

  // True while a render job runs.
  bool Rendering() {
    std::lock_guard<std::mutex> lock(mutex_);
    return rendering_;
  }

  // No more work for the GL thread: what is queued is dropped, a play stream ends.
  void Closing() {
    closing_ = true;
    ++playGeneration_;
  }

 private:
  static void Send(httplib::Response& res, const Reply& r) {
    res.status = r.status;
    res.set_header("Cache-Control", "no-store");
    for (const auto& [k, v] : r.headers) res.set_header(k.c_str(), v);
    if (!r.body.empty()) res.set_content(r.body, r.type.c_str());
  }

  // A handler for a request with a body: the body read up to kMaxBody (chunked or not), checked to
  // be UTF-8 text, then given to `handle`.
  static httplib::Server::HandlerWithContentReader WithBody(
      std::function<Reply(const httplib::Request&, const std::string&)> handle) {
    return [handle](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
      std::string body;
      const int status = ReadBody(req, reader, kMaxBody, &body);
      if (status != 0) {
        // The rest of the body is not read: the connection cannot carry another request.
        res.set_header("Connection", "close");
        return Send(res, ErrorReply(status, status == 413   ? "the body is larger than 1 MiB"
                                            : status == 408 ? "the body did not arrive in time"
                                            : status == 503 ? "busy: other bodies are being sent"
                                                            : "the body could not be read"));
      }
      if (!ValidUtf8(body)) return Send(res, ErrorReply(400, "the body is not valid UTF-8 text"));
      Send(res, handle(req, body));
    };
  }

  static bool ReadTime(const httplib::Request& req, double* t, std::string* err) {
    if (!req.has_param("t")) return true;
    if (!ParseNumber(req.get_param_value("t"), t, err) || *t < 0.0) {
      *err = "t must be a number of seconds from 0";
      return false;
    }
    return true;
  }

  // Runs `work` on the GL thread for `req` and waits for its answer. At most kMaxWaiting wait at
  // once (503 beyond, so connection threads stay free for cheap requests). The work is dropped
  // when the client closes its connection or when a newer request of the same page (its `page`
  // parameter) and kind comes in before it starts.
  Reply Ask(const httplib::Request& req, const std::string& kind, std::function<Reply(const Ticket&)> work) {
    const std::string page = req.get_param_value("page");
    uint64_t turn = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (waiting_ >= kMaxWaiting)
        return ErrorReply(503, "busy: " + std::to_string(waiting_) + " pictures are waiting");
      ++waiting_;
      if (!page.empty()) turn = ++latest_[page + "\n" + kind];
    }
    auto ticket = std::make_shared<Ticket>();
    auto answer = std::make_shared<std::promise<Reply>>();
    std::future<Reply> result = answer->get_future();
    worker_->Post([this, ticket, answer, page, kind, turn, work] {
      bool replaced = false;
      if (!page.empty()) {
        std::lock_guard<std::mutex> lock(mutex_);
        replaced = latest_[page + "\n" + kind] != turn;
      }
      if (closing_ || replaced || ticket->Dropped()) {
        CountDropped();
        answer->set_value(
            ErrorReply(409, replaced ? "replaced by a newer request" : "dropped: the request was given up"));
        return;
      }
      Reply r = work(*ticket);
      if (ticket->Dropped()) CountDropped();
      answer->set_value(std::move(r));
    });
    const ConnectionWatch watch(req);
    while (result.wait_for(std::chrono::milliseconds(40)) != std::future_status::ready) {
      if (!ticket->Dropped() && watch.Closed()) ticket->dropped = true;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    --waiting_;
    return result.get();
  }

  void CountDropped() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++made_.dropped;
  }

  // The control of a name or display name (locked by the caller or constant: controls_ never
  // changes shape after Open()).
  const Control* Find(const std::string& name, std::string* err) const {
    if (!ValidUtf8(name)) {
      *err = "the parameter name is not valid UTF-8 text";
      return nullptr;
    }
    for (const Control& c : controls_) {
      if (c.param->name == name) return &c;
    }
    for (const Control& c : controls_) {
      if (c.displayName == name) return &c;
    }
    *err = "unknown parameter '" + Excerpt(name) + "'";
    return nullptr;
  }

  // A rule's conditions as the page tests them, or null when one names a control or option this
  // plug-in does not have (then the rule is not for it).
  json IdleConditions(const IdleRule& r) const {
    json when = json::array();
    for (const IdleCondition& c : r.when) {
      std::string ignored;
      const Control* by = Find(c.control, &ignored);
      if (by == nullptr) return json();
      const ParameterInfo& q = *by->param;
      if (c.is.empty() == (q.type == kTypeOption)) return json();
      if (c.is.empty()) {
        when.push_back({{"control", q.name}, {"at_most", c.atMost}});
        continue;
      }
      const auto at =
          std::find_if(q.options.begin(), q.options.end(), [&](const OptionElement& e) { return e.name == c.is; });
      if (at == q.options.end()) return json();
      when.push_back({{"control", q.name}, {"position", at - q.options.begin()}});
    }
    return when;
  }

  static int OptionPosition(const ParameterInfo& p, float value) {
    for (size_t i = 0; i < p.options.size(); ++i) {
      if (p.options[i].value == value) return static_cast<int>(i);
    }
    return 0;
  }

  json ParamsJson() {
    std::lock_guard<std::mutex> lock(mutex_);
    json list = json::array();
    for (const Control& c : controls_) {
      const ParameterInfo& p = *c.param;
      json j = {{"name", p.name}, {"display_name", c.displayName}};
      if (p.type == kTypeOption) {
        json options = json::array();
        for (const OptionElement& e : p.options) options.push_back(e.name);
        j["type"] = "option";
        j["min"] = 0;
        j["max"] = p.options.empty() ? 0 : static_cast<int>(p.options.size()) - 1;
        j["default"] = OptionPosition(p, p.defaultValue);
        j["value"] = OptionPosition(p, c.value);
        j["options"] = options;
      } else {
        const bool flag = p.type == kTypeBoolean || p.type == kTypeEvent;
        j["type"] = "range";
        // Floats go out as their shortest text reads them (0.6, not 0.6000000238418579).
        const auto number = [](float v) { return std::strtod(FloatText(v).c_str(), nullptr); };
        j["min"] = flag ? 0.0 : number(std::fmin(p.min, p.max));
        j["max"] = flag ? 1.0 : number(std::fmax(p.min, p.max));
        j["default"] = number(p.defaultValue);
        j["value"] = number(c.value);
        if (flag || p.type == kTypeInteger) j["step"] = 1;
      }
      json idle = json::array();
      for (const IdleRule& r : idleRules_) {
        if (std::find(r.params.begin(), r.params.end(), p.name) == r.params.end()) continue;
        json when = IdleConditions(r);
        if (!when.is_null()) idle.push_back({{"when", when}, {"note", r.note}});
      }
      if (!idle.empty()) j["idle_when"] = idle;
      list.push_back(std::move(j));
    }
    return list;
  }

  Reply SetParam(const std::string& name, const std::string& body) {
    std::string err;
    const Control* found = Find(name, &err);
    if (found == nullptr) return ErrorReply(ValidUtf8(name) ? 404 : 400, err);
    const json value = json::parse(body, nullptr, false);
    if (value.is_discarded() || !value.is_number()) return ErrorReply(400, "the body must be a JSON number");
    // The number as sent (trimmed) is checked as a --set value: in range, or an option's position
    // (a whole number however written: 1 and 1.0 alike).
    const size_t b = body.find_first_not_of(" \t\r\n"), e = body.find_last_not_of(" \t\r\n");
    std::string text = body.substr(b, e - b + 1);
    const double number = value.get<double>();
    if (found->param->type == kTypeOption && std::floor(number) == number && std::fabs(number) < 1e6)
      text = std::to_string(static_cast<long long>(number));
    float v = 0.0f;
    if (!ResolveParameterValue(*found->param, text, &v, &err)) return ErrorReply(400, err);
    std::lock_guard<std::mutex> lock(mutex_);
    const_cast<Control*>(found)->value = v;
    return Reply{204, "", "", {}};
  }

  // The values every picture is made with: the opening text settings, then one per control.
  std::vector<ResolvedSetting> Settings() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<ResolvedSetting> s = textSettings_;
    for (const Control& c : controls_) {
      ResolvedSetting rs;
      rs.index = c.param->index;
      rs.value = c.value;
      s.push_back(rs);
    }
    return s;
  }

  std::string ValueText(const Control& c) const {
    if (c.param->type == kTypeOption) {
      for (const OptionElement& e : c.param->options) {
        if (e.value == c.value) return e.name;
      }
    }
    return FloatText(c.value);
  }

  // NAME, VALUE for every control, as a preset file and `render --set` take them.
  std::vector<std::pair<std::string, std::string>> NamedValues() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::pair<std::string, std::string>> out;
    out = textPairs_;  // text settings from the command line, as typed
    for (const Control& c : controls_) out.emplace_back(c.param->name, ValueText(c));
    return out;
  }

  std::string PresetText() {
    std::string text = "# " + session_.Info().name + ", from fxhost studio\n";
    for (const auto& [name, value] : NamedValues()) text += name + " = " + value + "\n";
    return text;
  }

  Reply LoadPreset(const std::string& text) {
    std::vector<PresetLine> lines;
    std::string err;
    if (!ParsePresetText(text, "preset", &lines, &err)) return ErrorReply(400, err);
    std::vector<std::pair<const Control*, float>> values;
    for (const PresetLine& line : lines) {
      const Control* c = Find(line.name, &err);
      float v = 0.0f;
      if (c == nullptr || !ResolveParameterValue(*c->param, line.value, &v, &err))
        return ErrorReply(400, "preset:" + std::to_string(line.line) + ": " + err);
      values.emplace_back(c, v);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [c, v] : values) const_cast<Control*>(c)->value = v;
    return Reply{204, "", "", {}};
  }

  // [SECTION] pictures, on the worker

  int FrameAt(double t) const {
    const double k = std::floor(t * fps_ + 1e-6);
    return static_cast<int>(std::min<double>(std::max(k, 0.0), frames_ - 1));
  }

  bool PastTheEnd(double t, Reply* refusal) const {
    if (t <= frames_ / fps_) return false;
    *refusal = ErrorReply(400, "t is past the end of the clip (" + FormatSweepNumber(frames_ / fps_) + " s)");
    return true;
  }

  // The input picture of frame j at clip time `time` among the last few decoded (a picture's run-in
  // is mostly the previous picture's), or null.
  const Image* CachedInput(int j, double time) const {
    for (const auto& [key, img] : inputCache_) {
      if (key.first == j && key.second == time) return &img;
    }
    return nullptr;
  }

  const Image& KeepInput(int j, double time, Image img) {
    if (inputCache_.size() >= static_cast<size_t>(std::max(kCachedInputFrames, o_.warmup + 2))) inputCache_.pop_front();
    inputCache_.emplace_back(std::make_pair(j, time), std::move(img));
    return inputCache_.back().second;
  }

  bool InputFrame(int j, double time, const Image** out, std::string* err) {
    if ((*out = CachedInput(j, time)) != nullptr) return true;
    Image img;
    if (!input_.Frame(j, time, &img, err)) return false;
    *out = &KeepInput(j, time, std::move(img));
    return true;
  }

  // Renders frame j into `session` at clip time `time`; `out` null for a run-in frame.
  bool RenderAt(RenderSession& session, int j, double time, Image* out, std::string* err) {
    const Image* in = nullptr;
    if (useInput_ && !InputFrame(j, time, &in, err)) return false;
    return session.RenderFrame(in, time, out, err);
  }

  // A fresh instance renders the run-in and the frame at t; only the last is read back. The input
  // from the first frame not kept from before on is decoded again, in order (reading on costs
  // less than a jump), on a helper thread while the instance restarts: a jump into a clip starts
  // a decoder there, which takes about as long as the restart.
  bool Picture(double t, const std::vector<ResolvedSetting>& settings, Image* out, std::string* err) {
    const int k = FrameAt(t);
    const int first = k - std::min(o_.warmup, k);
    const double fps = fps_;
    const auto timeOf = [k, t, fps](int j) { return j == k ? t : j / fps; };
    int fetchFrom = k + 1;
    for (int j = first; useInput_ && j <= k && fetchFrom > k; ++j) {
      if (CachedInput(j, timeOf(j)) == nullptr) fetchFrom = j;
    }
    InputFetch fetch;
    if (fetchFrom <= k) {
      // The decoder is started here: a child process ends with the thread that started it.
      if (!input_.Position(fetchFrom, err)) return false;
      fetch.Start(fetchFrom, k,
                  [this, timeOf](int j, Image* img, std::string* e) { return input_.Frame(j, timeOf(j), img, e); });
    }
    if (!session_.Restart(settings, err)) return false;
    for (int j = first; j <= k; ++j) {
      const Image* in = nullptr;
      if (useInput_ && (in = j < fetchFrom ? CachedInput(j, timeOf(j)) : fetch.Wait(j, err)) == nullptr) return false;
      if (!session_.RenderFrame(in, timeOf(j), j == k ? out : nullptr, err)) return false;
    }
    for (int j = fetchFrom; j <= k; ++j) KeepInput(j, timeOf(j), std::move(fetch.Pictures()[j - fetchFrom]));
    return true;
  }

  Reply Frame(double t, const std::vector<ResolvedSetting>& settings) {
    std::string err;
    Reply refusal;
    if (PastTheEnd(t, &refusal)) return refusal;
    // Asked again for the same picture (a reload, a second tool): the last answer serves.
    if (!lastPng_.empty() && t == lastTime_ && SameValues(settings, lastSettings_)) return PngReply(lastPng_);
    Image picture;
    if (!Picture(t, settings, &picture, &err)) return ErrorReply(500, UserWords(err));
    lastPng_ = EncodePng(picture);
    lastTime_ = t;
    lastSettings_ = settings;
    std::lock_guard<std::mutex> lock(mutex_);
    ++made_.pictures;
    return PngReply(lastPng_);
  }

  // The input itself at t, as the effect is given it.
  Reply InputPicture(double t) {
    Reply refusal;
    if (PastTheEnd(t, &refusal)) return refusal;
    if (!useInput_) return ErrorReply(404, "this plug-in takes no input");
    std::string err;
    const Image* in = nullptr;
    if (!InputFrame(FrameAt(t), t, &in, &err)) return ErrorReply(500, UserWords(err));
    Image straight = *in;
    Unpremultiply(&straight);
    return PngReply(EncodePng(straight));
  }

  static bool SameValues(const std::vector<ResolvedSetting>& a, const std::vector<ResolvedSetting>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (a[i].index != b[i].index || a[i].value != b[i].value || a[i].text != b[i].text) return false;
    }
    return true;
  }

  // Cells wrap into rows of at most four, so each stays readable at the page's width.
  Reply Sheet(double t, const Control& c, int count, std::vector<ResolvedSetting> settings, const Ticket& ticket) {
    Reply refusal;
    if (PastTheEnd(t, &refusal)) return refusal;
    const ParameterInfo& p = *c.param;
    SweepSpec sweep;
    sweep.name = p.name;
    if (p.type == kTypeOption) {
      sweep.from = "0";
      sweep.to = std::to_string(p.options.empty() ? 0 : p.options.size() - 1);
      count = static_cast<int>(std::min<size_t>(std::max<size_t>(p.options.size(), 1), kMaxSweepCount));
    } else {
      sweep.from = FloatText(std::fmin(p.min, p.max));
      sweep.to = FloatText(std::fmax(p.min, p.max));
    }
    sweep.count = count;
    std::vector<SweepStep> steps;
    std::string err;
    if (!SweepSteps(p, sweep, &steps, &err)) return ErrorReply(400, err);
    const int n = static_cast<int>(steps.size());
    const int rows = (n + 3) / 4, columns = (n + rows - 1) / rows;
    const int k = FrameAt(t);
    SheetText text;
    text.header.push_back(session_.Info().name + ", frame " + std::to_string(k) + " at " + FormatSweepNumber(t) + "s");
    text.header.push_back("sweep: " + p.name + " " + steps.front().text + " .. " + steps.back().text + " (" +
                          std::to_string(n) + " steps)");
    for (const SweepStep& s : steps) text.labels.push_back({p.name + "=" + s.text});
    text.labels.resize(static_cast<size_t>(columns * rows), {""});
    SheetLayout layout;
    if (!PlanSheet(width_, height_, columns, rows, text, &layout, &err)) return ErrorReply(400, err);
    // Cells past the last step are left as the sheet's own ground.
    Image blank;
    blank.Resize(width_, height_);
    for (size_t i = 0; i < blank.rgba.size(); i += 4) {
      blank.rgba[i] = kSheetBackground.r;
      blank.rgba[i + 1] = kSheetBackground.g;
      blank.rgba[i + 2] = kSheetBackground.b;
      blank.rgba[i + 3] = 255;
    }
    std::vector<Image> cells(static_cast<size_t>(columns * rows), blank);
    json cellBoxes = json::array();
    for (int i = 0; i < n; ++i) {
      if (ticket.Dropped()) return ErrorReply(409, "dropped: the request was given up");
      for (ResolvedSetting& rs : settings) {
        if (!rs.isText && rs.index == p.index) rs.value = steps[static_cast<size_t>(i)].value;
      }
      if (!Picture(t, settings, &cells[static_cast<size_t>(i)], &err))
        return ErrorReply(500, "cell " + std::to_string(i + 1) + ": " + UserWords(err));
      const int col = i % columns, row = i / columns;
      const json value =
          p.type == kTypeOption ? json(i) : json(std::strtod(FloatText(steps[i].value).c_str(), nullptr));
      cellBoxes.push_back({{"x", layout.SlotX(col)},
                           {"y", layout.SlotY(row)},
                           {"w", layout.slotWidth},
                           {"h", layout.slotHeight},
                           {"value", value},
                           {"label", steps[i].text}});
    }
    Image sheet;
    DrawSheet(layout, text, cells, &sheet);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++made_.sheets;
    }
    // Where each cell is and the value it shows, for a page that applies a clicked cell.
    const json map = {{"param", p.name}, {"width", layout.width}, {"height", layout.height}, {"cells", cellBoxes}};
    return Reply{200, EncodePng(sheet), "image/png", {{"X-Sheet-Cells", JsonText(map)}}};
  }

  // [SECTION] play: frames one after another from one instance, streamed as they are made

  // A multipart/x-mixed-replace stream of PNG frames from frame FrameAt(t) on, looping: a fresh
  // instance renders the run-in, then every following frame once (as `render` does). Each part
  // carries X-Frame, the frame's number. Parts go out at the clip's rate when the frames are made
  // in time (the next frame is made while one waits for its moment), else as they are made, with
  // no rush to catch up. One stream at a time: a newer one ends the older, whose last part says
  // why (X-End: taken by another page, replaced by the same page, stopping, failed).
  void Play(const httplib::Request& req, httplib::Response& res) {
    double t = 0.0;
    std::string err;
    if (!ReadTime(req, &t, &err)) return Send(res, ErrorReply(400, err));
    Reply refusal;
    if (PastTheEnd(t, &refusal)) return Send(res, refusal);
    const std::string page = req.get_param_value("page");
    uint64_t generation = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      generation = ++playGeneration_;
      playPage_ = page;
    }
    const int start = FrameAt(t);
    const std::vector<ResolvedSetting> settings = Settings();
    struct Stream {
      std::future<Reply> next;
      std::chrono::steady_clock::time_point origin;
      long long sent = 0;
    };
    auto stream = std::make_shared<Stream>();
    const auto ask = [this, generation, start, settings] {
      auto answer = std::make_shared<std::promise<Reply>>();
      std::future<Reply> next = answer->get_future();
      worker_->Post(
          [this, answer, generation, start, settings] { answer->set_value(PlayFrame(generation, start, settings)); });
      return next;
    };
    const auto period =
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(1.0 / fps_));
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider("multipart/x-mixed-replace; boundary=frame", [this, generation, page, stream, ask,
                                                                                   period](size_t,
                                                                                           httplib::DataSink& sink) {
      if (!stream->next.valid()) stream->next = ask();
      const Reply r = stream->next.get();
      if (r.status != 200) {
        const std::string why = PlayEnding(generation, page, r);
        const std::string part =
            "--frame\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(r.body.size()) +
            "\r\nX-End: " + why + "\r\n\r\n" + r.body + "\r\n";
        sink.write(part.data(), part.size());
        sink.done();
        return true;
      }
      stream->next = ask();
      // This frame's moment: `period` after the last; a stream that fell behind starts again from now.
      const auto now = std::chrono::steady_clock::now();
      if (stream->sent == 0) stream->origin = now;
      std::chrono::steady_clock::time_point due = stream->origin + period * stream->sent;
      if (now > due + period) {
        stream->origin = now - period * stream->sent;
        due = now;
      }
      while (std::chrono::steady_clock::now() < due && generation == playGeneration_.load() && !closing_) {
        std::this_thread::sleep_until(std::min(due, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
      }
      ++stream->sent;
      const std::string head =
          "--frame\r\nContent-Type: image/png\r\nContent-Length: " + std::to_string(r.body.size()) +
          "\r\nX-Frame: " + r.headers.front().second + "\r\n\r\n";
      return sink.write(head.data(), head.size()) && sink.write(r.body.data(), r.body.size()) && sink.write("\r\n", 2);
    });
  }

  // Why a stream ended, for its last part.
  std::string PlayEnding(uint64_t generation, const std::string& page, const Reply& r) {
    if (closing_) return "stopping";
    if (r.status != 409) return "failed";
    std::lock_guard<std::mutex> lock(mutex_);
    if (generation == playGeneration_.load()) return "failed";
    return playPage_ == page ? "replaced" : "taken";
  }

  Reply PlayFrame(uint64_t generation, int start, const std::vector<ResolvedSetting>& settings) {
    if (closing_) return ErrorReply(503, "the studio is stopping");
    if (generation != playGeneration_.load()) return ErrorReply(409, "replaced by a newer stream");
    std::string err;
    Image picture;
    if (playing_ != generation) {
      if (!play_.IsOpen() && !play_.Open(sessionOptions_, &err)) return ErrorReply(500, UserWords(err));
      if (!play_.Restart(settings, &err)) return ErrorReply(500, UserWords(err));
      for (int j = start - std::min(o_.warmup, start); j < start; ++j) {
        if (!RenderAt(play_, j, j / fps_, nullptr, &err)) return ErrorReply(500, UserWords(err));
      }
      playing_ = generation;
      playNext_ = start;
    } else if (playNext_ >= frames_) {
      if (!play_.Restart(settings, &err)) return ErrorReply(500, UserWords(err));
      playNext_ = 0;
    }
    const int k = playNext_++;
    if (!RenderAt(play_, k, k / fps_, &picture, &err)) return ErrorReply(500, UserWords(err));
    return Reply{200, EncodePng(picture), "image/png", {{"X-Frame", std::to_string(k)}}};
  }

  // [SECTION] render jobs

  // The input's name without folder or extension ("dancer" for the synthetic clip), reduced to
  // letters, digits, '-' and '_'.
  std::string InputStem() const {
    std::string stem = o_.input.rfind("synth:", 0) == 0 ? o_.input.substr(6) : fs::u8path(o_.input).stem().u8string();
    for (char& ch : stem) {
      if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-' && ch != '_') ch = '_';
    }
    return stem.empty() ? "clip" : stem.substr(0, 60);
  }

  // The files a render under `name` writes: the name itself, or for a PNG sequence NAME_0000.png,
  // NAME_0001.png, ... (or its pattern filled in).
  std::vector<std::string> OutputFiles(const std::string& name) const { return OutputFileNames(name, frames_); }

  // A name is taken by what a render under it would write over, and by an earlier sequence of
  // its name pattern (a render would leave a mix of both).
  bool Taken(const std::string& name) const { return !ExistingOutputFiles(outDir_, name, frames_).empty(); }

  // After a render under `name` that replaced: the frames of an earlier sequence under the name
  // that it did not write over, so that exactly the new sequence is left. Never the input.
  int RemoveEarlierFrames(const std::string& name, const std::vector<std::string>& written) const {
    std::set<std::string> fresh;
    for (const std::string& f : written) fresh.insert(fs::u8path(f).filename().u8string());
    int removed = 0;
    for (const std::string& f : ExistingOutputFiles(outDir_, name, frames_)) {
      const fs::path path = outDir_ / fs::u8path(f);
      FileId id;
      if (fresh.count(f) != 0 || (FileIdOf(path.u8string(), &id) && inputIds_.count(id) != 0)) continue;
      std::error_code ec;
      if (fs::remove(path, ec)) ++removed;
    }
    return removed;
  }

  // INPUT_PLUGIN_NNN.EXT, the first not taken: "dancer_tileshear_001.mp4".
  bool FreeOutputName(const std::string& ext, std::string* name, std::string* err) const {
    if (OutputContainerFor("x." + ext) == nullptr || ext.find_first_of("./\\%") != std::string::npos) {
      *err = "ext must be " + OutputExtensionList(false);
      return false;
    }
    const std::string& plugin = session_.Info().name;
    std::string word;  // the plug-in's last word, lower case: "tileshear"
    for (char ch : plugin.substr(plugin.find_last_of(' ') == std::string::npos ? 0 : plugin.find_last_of(' ') + 1)) {
      if (std::isalnum(static_cast<unsigned char>(ch)))
        word += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    for (int n = 1; n <= 999; ++n) {
      char number[8];
      std::snprintf(number, sizeof number, "%03d", n);
      *name = inputName_ + (word.empty() ? "" : "_" + word) + "_" + number + "." + ext;
      if (!Taken(*name)) return true;
    }
    *err = "no free name left for ." + ext + " in the out-dir";
    return false;
  }

  // A message for the page: no folder of this machine in it.
  std::string UserWords(std::string message) const {
    const auto strip = [&message](const std::string& folder) {
      if (folder.empty() || folder == "/") return;
      for (size_t at; (at = message.find(folder)) != std::string::npos;) message.erase(at, folder.size());
    };
    strip(outDir_.u8string() + "/");
    strip(o_.outDir + "/");
    const std::string inputDir = fs::u8path(input_.Path()).parent_path().u8string();
    if (!inputDir.empty()) strip(inputDir + "/");
    std::error_code ec;
    strip(fs::current_path(ec).u8string() + "/");
    return message;
  }

  Reply StartRender(const std::string& body) {
    const json request = json::parse(body, nullptr, false);
    if (request.is_discarded() || !request.is_object() || !request.contains("output") || !request["output"].is_string())
      return ErrorReply(400, "expected {\"output\": \"NAME.EXT\", \"codec\": \"...\", \"replace\": false}");
    const std::string name = request["output"].get<std::string>();
    std::string codec;
    if (request.contains("codec") && !request["codec"].is_null()) {
      if (!request["codec"].is_string()) return ErrorReply(400, "codec must be a string");
      codec = request["codec"].get<std::string>();
    }
    bool replace = false;
    if (request.contains("replace")) {
      if (!request["replace"].is_boolean()) return ErrorReply(400, "replace must be true or false");
      replace = request["replace"].get<bool>();
    }
    std::string err;
    if (!CheckStudioOutputName(name, &err) || !CheckStudioCodec(name, codec, width_, height_, &err))
      return ErrorReply(400, err);
    std::error_code ec;
    for (const std::string& f : OutputFiles(name)) {
      const fs::path path = outDir_ / fs::u8path(f);
      if (fs::is_symlink(fs::symlink_status(path, ec)))
        return ErrorReply(400, "'" + f + "' in the out-dir is a symbolic link; choose another name");
      FileId id;
      if (FileIdOf(path.u8string(), &id) && inputIds_.count(id) != 0)
        return ErrorReply(400, "'" + f + "' is the input; it is never written over. Choose another name");
    }
    const std::vector<std::string> taken = ExistingOutputFiles(outDir_, name, frames_);
    if (!replace && !taken.empty()) {
      const std::string more =
          taken.size() > 1 ? " (and " + std::to_string(taken.size() - 1) + " more of its frames)" : "";
      return ErrorReply(409, "'" + taken.front() + "'" + more + " exists in the out-dir; replace it or choose another name");
    }

    RenderOptions ro;
    ro.pluginPath = o_.pluginPath;
    ro.input = o_.input;
    // The out-dir's own '%' is no frame number.
    std::string folder = outDir_.u8string();
    for (size_t at = 0; (at = folder.find('%', at)) != std::string::npos; at += 2) folder.insert(at, "%");
    ro.output = (fs::u8path(folder) / fs::u8path(name)).u8string();
    ro.codec = codec;
    ro.width = width_;
    ro.height = height_;
    ro.frames = o_.frames;  // as `render` with the same options: a whole clip unless a count was given
    ro.fps = o_.fps;
    ro.bpm = o_.bpm;
    ro.settings = NamedValues();
    ro.keepExisting = !replace;
    int id = 0;
    std::shared_ptr<std::atomic<bool>> cancel;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (rendering_) return ErrorReply(409, "a render is running; one at a time");
      rendering_ = true;
      id = static_cast<int>(jobs_.size()) + 1;
      Job job;
      job.output = name;
      job.total = frames_;
      job.message = "rendering " + name;
      cancel = job.cancel;
      jobs_[id] = job;
    }
    std::fprintf(stderr, "fxhost: studio: rendering %s\n", name.c_str());
    worker_->Post([this, id, ro, name, replace, cancel]() mutable {
      ro.cancelled = [cancel] { return cancel->load(); };
      ro.onFrame = [this, id](int done, int total) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          jobs_[id].done = done;
          if (total > 0) jobs_[id].total = total;
        }
        worker_->RunPending();  // pictures asked for meanwhile
      };
      RenderResult result;
      const bool ok = RunRender(ro, &result);
      const int removed = ok && replace ? RemoveEarlierFrames(name, result.written) : 0;
      std::lock_guard<std::mutex> lock(mutex_);
      Job& job = jobs_[id];
      job.state = ok ? "done" : result.cancelled ? "cancelled" : "failed";
      job.done = ok ? result.frames : job.done;
      if (ok) job.total = result.frames;
      for (const std::string& f : result.written) job.files.push_back(fs::u8path(f).filename().u8string());
      job.message = ok                 ? "wrote " + job.output
                    : result.cancelled ? "cancelled after " + std::to_string(job.done) + " of " +
                                             std::to_string(job.total) + " frames; nothing of it was kept"
                                       : UserWords(result.error);
      if (removed > 0)
        job.message += "; removed " + std::to_string(removed) + " frame" + (removed == 1 ? "" : "s") +
                       " of the earlier sequence";
      rendering_ = false;
      std::fprintf(stderr, "fxhost: studio: %s\n", ok ? job.message.c_str() : result.error.c_str());
    });
    return JsonReply({{"job", id}}, 202);
  }

  Reply JobStatus(int id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = jobs_.find(id);
    if (it == jobs_.end()) return ErrorReply(404, "no render job " + std::to_string(id));
    const Job& j = it->second;
    json status = {{"state", j.state},
                   {"done", j.done},
                   {"total", j.total},
                   {"message", j.message},
                   {"output", j.output},
                   {"files", j.files},
                   {"cancelling", j.state == "running" && j.cancel->load()}};
    if (!j.files.empty()) {
      status["file"] = "/api/render/" + std::to_string(id) + "/file";
      status["still"] = "/api/render/" + std::to_string(id) + "/still.png";
    }
    return JsonReply(status);
  }

  // Asks a running job to stop before its next frame; it removes what it has written.
  Reply CancelRender(int id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = jobs_.find(id);
    if (it == jobs_.end()) return ErrorReply(404, "no render job " + std::to_string(id));
    if (it->second.state != "running") return ErrorReply(409, "render job " + std::to_string(id) + " is not running");
    it->second.cancel->store(true);
    std::fprintf(stderr, "fxhost: studio: cancelling the render of %s\n", it->second.output.c_str());
    return JsonReply({{"state", "cancelling"}}, 202);
  }

  // The first file a finished job wrote, under its real path (empty when there is none).
  std::string ResultPath(int id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = jobs_.find(id);
    if (it == jobs_.end() || it->second.files.empty()) return "";
    return (outDir_ / fs::u8path(it->second.files.front())).u8string();
  }

  // The first frame of a finished job's output, read back from the file.
  Reply Still(int id) {
    const std::string path = ResultPath(id);
    if (path.empty()) return ErrorReply(404, "render job " + std::to_string(id) + " has no output");
    InputSource file;
    Image frame;
    std::string err;
    if (!file.Open(path, 0, 0, &err) || !file.Frame(0, 0.0, &frame, &err)) return ErrorReply(500, UserWords(err));
    Unpremultiply(&frame);
    return PngReply(EncodePng(frame));
  }

  // A finished job's output (a PNG sequence: its first frame), for the page's link.
  void ServeResult(int id, httplib::Response& res) {
    const std::string path = ResultPath(id);
    if (path.empty()) return Send(res, ErrorReply(404, "render job " + std::to_string(id) + " has no output"));
    auto file = std::make_shared<std::FILE*>(std::fopen(path.c_str(), "rb"));
    if (*file == nullptr) return Send(res, ErrorReply(404, "the output is gone from the out-dir"));
    const std::string name = fs::u8path(path).filename().u8string();
    res.set_header("Cache-Control", "no-store");
    res.set_header("Content-Disposition", "inline; filename=\"" + name + "\"");
    res.set_chunked_content_provider(
        OutputContainerFor(path)->mimeType.c_str(),
        [file](size_t, httplib::DataSink& sink) {
          char buf[1 << 16];
          const size_t n = std::fread(buf, 1, sizeof buf, *file);
          if (n == 0) {
            sink.done();
            return true;
          }
          return sink.write(buf, n);
        },
        [file](bool) { std::fclose(*file); });
  }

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

}  // namespace

int RunStudio(const StudioOptions& options) {
  GlWorker worker;
  worker.Start();
  Studio studio(options);
  std::string err;
  const auto close = [&] {
    worker.Call<bool>([&] {
      studio.Close();
      return true;
    });
  };
  if (!worker.Call<bool>([&] { return studio.Open(&err); })) {
    close();
    std::fprintf(stderr, "fxhost: studio: %s\n", err.c_str());
    return 1;
  }

  // Kept until the process ends when a connection thread is left behind (see ConnectionThreads).
  auto* svr = new httplib::Server;
  auto* threads = new ConnectionThreads(kConnectionThreads);
  const std::function<bool()> allEnded = threads->EndedCheck();  // httplib deletes the queue
  std::atomic<bool> threadsTaken{false};
  svr->new_task_queue = [threads, &threadsTaken] {
    threadsTaken = true;
    return threads;
  };
  svr->set_payload_max_length(kMaxBody);
  svr->set_read_timeout(5, 0);
  svr->set_write_timeout(10, 0);
  // One request a connection: no thread waits for a client's next request (see ConnectionThreads).
  svr->set_keep_alive_max_count(1);
  int port = options.port;
  if (port == 0) {
    port = svr->bind_to_any_port("127.0.0.1");
  } else if (!svr->bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port <= 0) {
    close();
    std::fprintf(stderr, "fxhost: studio: cannot listen on 127.0.0.1:%d\n", options.port);
    delete threads;
    delete svr;
    return 1;
  }
  svr->set_pre_routing_handler([port](const httplib::Request& req, httplib::Response& res) {
    return ScreenRequest(req, res, port, kMaxBody);
  });
  threads->Listening(port);
  studio.Route(*svr, worker);

  std::signal(SIGINT, OnStopSignal);
  std::signal(SIGTERM, OnStopSignal);
  std::atomic<bool> listenerEnded{false};
  std::thread listener([svr, &listenerEnded] {
    svr->listen_after_bind();
    listenerEnded = true;
  });
  // The address is given once the server runs: stop() before that would be lost and the listener
  // would serve on.
  while (!svr->is_running() && !listenerEnded) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::printf("studio: http://127.0.0.1:%d/\n", port);
  std::fflush(stdout);
  while (g_signals == 0 && !listenerEnded) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  studio.Closing();
  svr->stop();
  listener.join();
  if (studio.Rendering())
    std::fprintf(stderr, "fxhost: studio: finishing the render in progress (interrupt again to quit at once)\n");
  close();
  worker.Stop();
  if (allEnded()) {
    delete svr;
  } else {
    static httplib::Server* leftBehind = nullptr;  // still used by a slow client's thread
    leftBehind = svr;
    (void)leftBehind;
  }
  if (!threadsTaken) delete threads;
  const int signal = InterruptSignal();
  std::fprintf(stderr, "fxhost: studio: %s\n",
               signal != 0 ? (InterruptText() + "; the render was given up").c_str() : "stopped");
  return signal != 0 ? 128 + signal : 0;
}

}  // namespace fxhost
