#include "host/commands/Studio.h"

#include <algorithm>
#include <atomic>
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
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "host/commands/Cli.h"
#include "host/commands/ContactSheet.h"
#include "host/commands/Preset.h"
#include "host/commands/RenderJob.h"
#include "host/commands/StudioPage.h"
#include "host/media/Image.h"
#include "host/media/InputSource.h"
#include "host/media/VideoIO.h"

namespace fxhost {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// The shortest text that reads back as the same float ("0.6", not "0.600000024").
std::string FloatText(float v) {
  char buf[32];
  for (int digits = 6; digits <= 9; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, static_cast<double>(v));
    if (std::strtof(buf, nullptr) == v) break;
  }
  return buf;
}

std::string EncodePng(const Image& img) {
  std::vector<uint8_t> png;
  fxhost::EncodePng(img, &png);
  return std::string(png.begin(), png.end());
}

volatile std::sig_atomic_t g_signals = 0;

extern "C" void OnStopSignal(int) {
  g_signals = g_signals + 1;
  if (g_signals >= 2) std::_Exit(130);
}

}  // namespace

bool CheckStudioOutputName(const std::string& name, std::string* err) {
  if (name.empty()) {
    *err = "no output name given";
  } else if (name.size() > 200) {
    *err = "output name too long (at most 200 characters)";
  } else if (name.find_first_of("/\\:") != std::string::npos || name.find("..") != std::string::npos) {
    *err = "output name '" + name + "' must be a plain file name: no folder, no '..'";
  } else if (name[0] == '.') {
    *err = "output name '" + name + "' must not start with '.'";
  } else if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
    *err = "output name holds a control character";
  } else if (VideoFormatForPath(name) == VideoFormat::kUnknown) {
    *err = "output name '" + name + "' must end in .mp4, .mov, .gif or .png";
  } else {
    return true;
  }
  return false;
}

// The codecs the render form offers, by output extension, as the writer takes them.
static json CodecsByExtension() {
  json out = json::object();
  for (const char* ext : {"mp4", "mov", "webm", "gif", "png"})
    out[ext] = CodecsForFormat(VideoFormatForPath(std::string("x.") + ext));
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
    *why = "forbidden host '" + host + "'";
    return false;
  }
  if (changesState && !origin.empty() && origin != "http://" + host) {
    *why = "forbidden origin '" + origin + "'";
    return false;
  }
  return true;
}

namespace {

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

// One parameter the page shows: every float-valued one (text, file and buffer are left as set).
struct Control {
  const ParameterInfo* param;
  std::string displayName;
  float value;  // as sent to the plug-in
};

struct Job {
  std::string output;  // the file name in the out-dir
  std::string state = "running";
  int done = 0, total = 0;
  std::string message;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string type = "image/png";
};

Reply ErrorReply(int status, const std::string& message) {
  return Reply{status, json{{"error", message}}.dump(), "application/json"};
}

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

    SessionOptions so;
    so.pluginPath = o_.pluginPath;
    so.width = width_;
    so.height = height_;
    so.bpm = o_.bpm;
    so.settings = o_.settings;
    so.settingOrigins = o_.settingOrigins;
    if (!session_.Open(so, err)) return false;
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
  void Close() { session_.Close(); }

  int Width() const { return width_; }
  int Height() const { return height_; }

  void Route(httplib::Server& svr, GlWorker& worker) {
    worker_ = &worker;
    svr.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Security-Policy",
                     "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                     "img-src 'self' blob: data:; connect-src 'self'; frame-ancestors 'none'; base-uri 'none'");
      res.set_content(kStudioPage, "text/html; charset=utf-8");
    });
    svr.Get("/api/params", [this](const httplib::Request&, httplib::Response& res) {
      Send(res, Reply{200, ParamsJson().dump(), "application/json"});
    });
    svr.Put(R"(/api/params/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
      Send(res, SetParam(req.matches[1], req.body));
    });
    svr.Get("/api/clip", [this](const httplib::Request&, httplib::Response& res) {
      const json clip = {{"width", width_}, {"height", height_}, {"frames", frames_}, {"fps", fps_},
                         {"warmup", o_.warmup}, {"plugin", session_.Info().name},
                         {"codecs", CodecsByExtension()}};
      Send(res, Reply{200, clip.dump(), "application/json"});
    });
    svr.Get("/api/frame.png", [this](const httplib::Request& req, httplib::Response& res) {
      double t = 0.0;
      std::string err;
      if (!ReadTime(req, &t, &err)) return Send(res, ErrorReply(400, err));
      const std::vector<ResolvedSetting> settings = Settings();
      Send(res, worker_->Call<Reply>([&] { return Frame(t, settings); }));
    });
    svr.Get("/api/sheet.png", [this](const httplib::Request& req, httplib::Response& res) {
      double t = 0.0;
      std::string err;
      if (!ReadTime(req, &t, &err)) return Send(res, ErrorReply(400, err));
      int count = 5;
      if (req.has_param("count") && (!ParseCount(req.get_param_value("count"), &count, &err) || count > kMaxSweepCount))
        return Send(res, ErrorReply(400, "count must be a whole number from 1 to " + std::to_string(kMaxSweepCount)));
      const Control* c = Find(req.get_param_value("param"), &err);
      if (c == nullptr) return Send(res, ErrorReply(404, err));
      const std::vector<ResolvedSetting> settings = Settings();
      Send(res, worker_->Call<Reply>([&] { return Sheet(t, *c, count, settings); }));
    });
    svr.Get("/api/preset", [this](const httplib::Request&, httplib::Response& res) {
      Send(res, Reply{200, PresetText(), "text/plain; charset=utf-8"});
    });
    svr.Put("/api/preset", [this](const httplib::Request& req, httplib::Response& res) {
      Send(res, LoadPreset(req.body));
    });
    svr.Post("/api/render", [this](const httplib::Request& req, httplib::Response& res) {
      Send(res, StartRender(req.body));
    });
    svr.Get(R"(/api/render/(\d{1,9}))", [this](const httplib::Request& req, httplib::Response& res) {
      Send(res, JobStatus(std::stoi(req.matches[1])));
    });
  }

  // True while a render job runs.
  bool Rendering() {
    std::lock_guard<std::mutex> lock(mutex_);
    return rendering_;
  }

 private:
  static void Send(httplib::Response& res, const Reply& r) {
    res.status = r.status;
    res.set_header("Cache-Control", "no-store");
    if (!r.body.empty()) res.set_content(r.body, r.type.c_str());
  }

  static bool ReadTime(const httplib::Request& req, double* t, std::string* err) {
    if (!req.has_param("t")) return true;
    if (!ParseNumber(req.get_param_value("t"), t, err) || *t < 0.0) {
      *err = "t must be a number of seconds from 0";
      return false;
    }
    return true;
  }

  // The control of a name or display name (locked by the caller or constant: controls_ never
  // changes shape after Open()).
  const Control* Find(const std::string& name, std::string* err) const {
    for (const Control& c : controls_) {
      if (c.param->name == name) return &c;
    }
    for (const Control& c : controls_) {
      if (c.displayName == name) return &c;
    }
    *err = "unknown parameter '" + name + "'";
    return nullptr;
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
      list.push_back(std::move(j));
    }
    return list;
  }

  Reply SetParam(const std::string& name, const std::string& body) {
    std::string err;
    const Control* found = Find(name, &err);
    if (found == nullptr) return ErrorReply(404, err);
    const json value = json::parse(body, nullptr, false);
    if (value.is_discarded() || !value.is_number()) return ErrorReply(400, "the body must be a JSON number");
    // The number as sent (trimmed) is checked as a --set value: in range, or an option's position.
    const size_t b = body.find_first_not_of(" \t\r\n"), e = body.find_last_not_of(" \t\r\n");
    float v = 0.0f;
    if (!ResolveParameterValue(*found->param, body.substr(b, e - b + 1), &v, &err)) return ErrorReply(400, err);
    std::lock_guard<std::mutex> lock(mutex_);
    const_cast<Control*>(found)->value = v;
    return Reply{204, "", ""};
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
    return Reply{204, "", ""};
  }

  // --- on the worker

  int FrameAt(double t) const {
    const double k = std::floor(t * fps_ + 1e-6);
    return static_cast<int>(std::min<double>(std::max(k, 0.0), frames_ - 1));
  }

  // A fresh instance renders the run-in and the frame at t.
  bool Picture(double t, const std::vector<ResolvedSetting>& settings, Image* out, std::string* err) {
    const int k = FrameAt(t);
    const int w = std::min(o_.warmup, k);
    if (!session_.Restart(settings, err)) return false;
    for (int j = k - w; j <= k; ++j) {
      const double time = j == k ? t : j / fps_;
      if (useInput_ && !input_.Frame(j, time, &inputFrame_, err)) return false;
      if (!session_.RenderFrame(useInput_ ? &inputFrame_ : nullptr, time, out, err)) return false;
    }
    return true;
  }

  Reply Frame(double t, const std::vector<ResolvedSetting>& settings) {
    std::string err;
    if (t > frames_ / fps_) return ErrorReply(400, "t is past the end of the clip (" + FormatSweepNumber(frames_ / fps_) + " s)");
    // Asked again for the same picture (a reload, a second tool): the last answer serves.
    if (!lastPng_.empty() && t == lastTime_ && SameValues(settings, lastSettings_)) return Reply{200, lastPng_};
    Image picture;
    if (!Picture(t, settings, &picture, &err)) return ErrorReply(500, err);
    lastPng_ = EncodePng(picture);
    lastTime_ = t;
    lastSettings_ = settings;
    return Reply{200, lastPng_};
  }

  static bool SameValues(const std::vector<ResolvedSetting>& a, const std::vector<ResolvedSetting>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (a[i].index != b[i].index || a[i].value != b[i].value || a[i].text != b[i].text) return false;
    }
    return true;
  }

  Reply Sheet(double t, const Control& c, int count, std::vector<ResolvedSetting> settings) {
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
    const int k = FrameAt(t);
    SheetText text;
    text.header.push_back(session_.Info().name + ", frame " + std::to_string(k) + " at " + FormatSweepNumber(t) + "s");
    text.header.push_back("sweep: " + p.name + " " + steps.front().text + " .. " + steps.back().text + " (" +
                          std::to_string(steps.size()) + " steps)");
    for (const SweepStep& s : steps) text.labels.push_back({p.name + "=" + s.text});
    SheetLayout layout;
    if (!PlanSheet(width_, height_, static_cast<int>(steps.size()), 1, text, &layout, &err)) return ErrorReply(400, err);
    std::vector<Image> cells(steps.size());
    for (size_t i = 0; i < steps.size(); ++i) {
      for (ResolvedSetting& rs : settings) {
        if (!rs.isText && rs.index == p.index) rs.value = steps[i].value;
      }
      if (!Picture(t, settings, &cells[i], &err)) return ErrorReply(500, "cell " + std::to_string(i + 1) + ": " + err);
    }
    Image sheet;
    DrawSheet(layout, text, cells, &sheet);
    return Reply{200, EncodePng(sheet)};
  }

  // --- render jobs

  Reply StartRender(const std::string& body) {
    const json request = json::parse(body, nullptr, false);
    if (request.is_discarded() || !request.is_object() || !request.contains("output") || !request["output"].is_string())
      return ErrorReply(400, "expected {\"output\": \"NAME.EXT\", \"codec\": \"...\"}");
    const std::string name = request["output"].get<std::string>();
    std::string codec;
    if (request.contains("codec") && !request["codec"].is_null()) {
      if (!request["codec"].is_string()) return ErrorReply(400, "codec must be a string");
      codec = request["codec"].get<std::string>();
    }
    std::string err;
    if (!CheckStudioOutputName(name, &err) || !CheckStudioCodec(name, codec, width_, height_, &err)) return ErrorReply(400, err);
    const fs::path path = outDir_ / fs::u8path(name);
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(path, ec)))
      return ErrorReply(400, "'" + name + "' in the out-dir is a symbolic link; choose another name");

    RenderOptions ro;
    ro.pluginPath = o_.pluginPath;
    ro.input = o_.input;
    ro.output = path.u8string();
    ro.codec = codec;
    ro.width = width_;
    ro.height = height_;
    ro.frames = o_.frames;  // as `render` with the same options: a whole clip unless a count was given
    ro.fps = o_.fps;
    ro.bpm = o_.bpm;
    ro.settings = NamedValues();
    int id = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (rendering_) return ErrorReply(409, "a render is running; one at a time");
      rendering_ = true;
      id = static_cast<int>(jobs_.size()) + 1;
      Job job;
      job.output = name;
      job.total = frames_;
      job.message = "rendering " + name;
      jobs_[id] = job;
    }
    std::fprintf(stderr, "fxhost: studio: rendering %s\n", name.c_str());
    worker_->Post([this, id, ro]() mutable {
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
      std::lock_guard<std::mutex> lock(mutex_);
      Job& job = jobs_[id];
      job.state = ok ? "done" : "failed";
      job.done = ok ? result.frames : job.done;
      if (ok) job.total = result.frames;
      job.message = ok ? "wrote " + job.output : result.error;
      rendering_ = false;
      std::fprintf(stderr, "fxhost: studio: %s\n", job.message.c_str());
    });
    return Reply{202, json{{"job", id}}.dump(), "application/json"};
  }

  Reply JobStatus(int id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = jobs_.find(id);
    if (it == jobs_.end()) return ErrorReply(404, "no render job " + std::to_string(id));
    const Job& j = it->second;
    const json status = {{"state", j.state}, {"done", j.done}, {"total", j.total}, {"message", j.message},
                         {"output", j.output}};
    return Reply{200, status.dump(), "application/json"};
  }

  StudioOptions o_;
  GlWorker* worker_ = nullptr;
  fs::path outDir_;
  // Worker-only: the session, the input and the last picture.
  RenderSession session_;
  InputSource input_;
  Image inputFrame_;
  bool useInput_ = false;
  std::string lastPng_;
  double lastTime_ = 0.0;
  std::vector<ResolvedSetting> lastSettings_;
  // Fixed by Open().
  int width_ = 0, height_ = 0, frames_ = 1;
  double fps_ = 30.0;
  std::vector<ResolvedSetting> textSettings_;
  std::vector<std::pair<std::string, std::string>> textPairs_;
  // Guarded by mutex_: control values and jobs.
  std::mutex mutex_;
  std::vector<Control> controls_;
  std::map<int, Job> jobs_;
  bool rendering_ = false;
};

}  // namespace

int RunStudio(const StudioOptions& options) {
  GlWorker worker;
  worker.Start();
  Studio studio(options);
  std::string err;
  if (!worker.Call<bool>([&] { return studio.Open(&err); })) {
    worker.Call<bool>([&] {
      studio.Close();
      return true;
    });
    std::fprintf(stderr, "fxhost: studio: %s\n", err.c_str());
    return 1;
  }

  httplib::Server svr;
  svr.set_payload_max_length(1 << 20);
  int port = options.port;
  if (port == 0) {
    port = svr.bind_to_any_port("127.0.0.1");
  } else if (!svr.bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port <= 0) {
    worker.Call<bool>([&] {
      studio.Close();
      return true;
    });
    std::fprintf(stderr, "fxhost: studio: cannot listen on 127.0.0.1:%d\n", options.port);
    return 1;
  }
  svr.set_pre_routing_handler([port](const httplib::Request& req, httplib::Response& res) {
    const bool changes = req.method != "GET" && req.method != "HEAD" && req.method != "OPTIONS";
    std::string why;
    if (StudioRequestAllowed(port, req.get_header_value("Host"), req.get_header_value("Origin"), changes, &why))
      return httplib::Server::HandlerResponse::Unhandled;
    res.status = 403;
    res.set_content(json{{"error", why}}.dump(), "application/json");
    return httplib::Server::HandlerResponse::Handled;
  });
  studio.Route(svr, worker);

  std::signal(SIGINT, OnStopSignal);
  std::signal(SIGTERM, OnStopSignal);
  std::atomic<bool> listenerEnded{false};
  std::thread listener([&svr, &listenerEnded] {
    svr.listen_after_bind();
    listenerEnded = true;
  });
  // The address is given once the server runs: stop() before that would be lost and the listener
  // would serve on.
  while (!svr.is_running() && !listenerEnded) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::printf("studio: http://127.0.0.1:%d/\n", port);
  std::fflush(stdout);
  while (g_signals == 0 && !listenerEnded) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  svr.stop();
  listener.join();
  if (studio.Rendering())
    std::fprintf(stderr, "fxhost: studio: finishing the render in progress (interrupt again to quit at once)\n");
  worker.Call<bool>([&] {
    studio.Close();
    return true;
  });
  worker.Stop();
  std::fprintf(stderr, "fxhost: studio: stopped\n");
  return 0;
}

}  // namespace fxhost
