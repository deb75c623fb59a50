// fxhost studio: opening the session, pictures, contact sheets and play.
//
// Locking: everything here runs as tasks on the GL worker, one at a time, except Play(), whose
// stream runs on a connection thread and only posts tasks, waits for their answers and reads
// atomics. The sessions, the input and its cache, the last picture and play's position are the
// worker's alone and need no lock; what the routes share (control values through Settings(),
// counters, the newest stream's page) is read or written only under mutex_.
#include "host/commands/ContactSheet.h"
#include "host/commands/StudioParts.h"

namespace fxhost::studio {

namespace {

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

}  // namespace

// On the worker: opens the session and the input and makes the controls.
bool Studio::Open(std::string* err) {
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
void Studio::Close() {
  play_.Close();
  session_.Close();
}

int Studio::FrameAt(double t) const {
  const double k = std::floor(t * fps_ + 1e-6);
  return static_cast<int>(std::min<double>(std::max(k, 0.0), frames_ - 1));
}

bool Studio::PastTheEnd(double t, Reply* refusal) const {
  if (t <= frames_ / fps_) return false;
  *refusal = ErrorReply(400, "t is past the end of the clip (" + FormatSweepNumber(frames_ / fps_) + " s)");
  return true;
}

// The input picture of frame j at clip time `time` among the last few decoded (a picture's run-in
// is mostly the previous picture's), or null.
const Image* Studio::CachedInput(int j, double time) const {
  for (const auto& [key, img] : inputCache_) {
    if (key.first == j && key.second == time) return &img;
  }
  return nullptr;
}

const Image& Studio::KeepInput(int j, double time, Image img) {
  if (inputCache_.size() >= static_cast<size_t>(std::max(kCachedInputFrames, o_.warmup + 2))) inputCache_.pop_front();
  inputCache_.emplace_back(std::make_pair(j, time), std::move(img));
  return inputCache_.back().second;
}

bool Studio::InputFrame(int j, double time, const Image** out, std::string* err) {
  if ((*out = CachedInput(j, time)) != nullptr) return true;
  Image img;
  if (!input_.Frame(j, time, &img, err)) return false;
  *out = &KeepInput(j, time, std::move(img));
  return true;
}

// Renders frame j into `session` at clip time `time`; `out` null for a run-in frame.
bool Studio::RenderAt(RenderSession& session, int j, double time, Image* out, std::string* err) {
  const Image* in = nullptr;
  if (useInput_ && !InputFrame(j, time, &in, err)) return false;
  return session.RenderFrame(in, time, out, err);
}

// A fresh instance renders the run-in and the frame at t; only the last is read back. The input
// from the first frame not kept from before on is decoded again, in order (reading on costs
// less than a jump), on a helper thread while the instance restarts: a jump into a clip starts
// a decoder there, which takes about as long as the restart.
bool Studio::Picture(double t, const std::vector<ResolvedSetting>& settings, Image* out, std::string* err) {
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

Reply Studio::Frame(double t, const std::vector<ResolvedSetting>& settings) {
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
Reply Studio::InputPicture(double t) {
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

bool Studio::SameValues(const std::vector<ResolvedSetting>& a, const std::vector<ResolvedSetting>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].index != b[i].index || a[i].value != b[i].value || a[i].text != b[i].text) return false;
  }
  return true;
}

// Cells wrap into rows of at most four, so each stays readable at the page's width.
Reply Studio::Sheet(double t, const Control& c, int count, std::vector<ResolvedSetting> settings,
                    const Ticket& ticket) {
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
    const json value = p.type == kTypeOption ? json(i) : json(std::strtod(FloatText(steps[i].value).c_str(), nullptr));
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

// A multipart/x-mixed-replace stream of PNG frames from frame FrameAt(t) on, looping: a fresh
// instance renders the run-in, then every following frame once (as `render` does). Each part
// carries X-Frame, the frame's number. Parts go out at the clip's rate when the frames are made
// in time (the next frame is made while one waits for its moment), else as they are made, with
// no rush to catch up. One stream at a time: a newer one ends the older, whose last part says
// why (X-End: taken by another page, replaced by the same page, stopping, failed).
void Studio::Play(const httplib::Request& req, httplib::Response& res) {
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
    const std::string head = "--frame\r\nContent-Type: image/png\r\nContent-Length: " + std::to_string(r.body.size()) +
                             "\r\nX-Frame: " + r.headers.front().second + "\r\n\r\n";
    return sink.write(head.data(), head.size()) && sink.write(r.body.data(), r.body.size()) && sink.write("\r\n", 2);
  });
}

// Why a stream ended, for its last part.
std::string Studio::PlayEnding(uint64_t generation, const std::string& page, const Reply& r) {
  if (closing_) return "stopping";
  if (r.status != 409) return "failed";
  std::lock_guard<std::mutex> lock(mutex_);
  if (generation == playGeneration_.load()) return "failed";
  return playPage_ == page ? "replaced" : "taken";
}

Reply Studio::PlayFrame(uint64_t generation, int start, const std::vector<ResolvedSetting>& settings) {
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

}  // namespace fxhost::studio
