// fxhost studio: the routes (HTTP handlers) and RunStudio, which serves them.
//
// Locking: handlers run on the server's connection threads, many at once. They read and write
// what they share with each other and with the worker (control values, the waiting count and
// turns, counters, jobs) only under mutex_, never touch the worker's members (sessions, input,
// caches), and reach GL only by posting work to the worker (Ask) and waiting for its answer.
// Members fixed by Open() (sizes, rate, rules, the controls' shape) are read without a lock.
#include "host/commands/ContactSheet.h"
#include "host/commands/Preset.h"
#include "host/commands/StudioPage.h"
#include "host/commands/StudioParts.h"
#include "host/commands/StudioServer.h"

namespace fxhost {

namespace {

// [SECTION] signals: the first stops serving and lets a render finish; the second ends the render
// (its children and its part files) and the studio with 128 + the signal's number.
volatile std::sig_atomic_t g_signals = 0;

extern "C" void OnStopSignal(int sig) {
  g_signals = g_signals + 1;
  if (g_signals >= 2) InterruptNow(sig);
}

}  // namespace

using studio::Excerpt;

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

namespace studio {

void Studio::Route(httplib::Server& svr, GlWorker& worker) {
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
  svr.Get(R"(/api/render/(\d{1,9})/file)",
          [this](const httplib::Request& req, httplib::Response& res) { ServeResult(std::stoi(req.matches[1]), res); });
}

// True while a render job runs.
bool Studio::Rendering() {
  std::lock_guard<std::mutex> lock(mutex_);
  return rendering_;
}

// No more work for the GL thread: what is queued is dropped, a play stream ends.
void Studio::Closing() {
  closing_ = true;
  ++playGeneration_;
}

void Studio::Send(httplib::Response& res, const Reply& r) {
  res.status = r.status;
  res.set_header("Cache-Control", "no-store");
  for (const auto& [k, v] : r.headers) res.set_header(k.c_str(), v);
  if (!r.body.empty()) res.set_content(r.body, r.type.c_str());
}

// A handler for a request with a body: the body read up to kMaxBody (chunked or not), checked to
// be UTF-8 text, then given to `handle`.
httplib::Server::HandlerWithContentReader Studio::WithBody(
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

bool Studio::ReadTime(const httplib::Request& req, double* t, std::string* err) {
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
Reply Studio::Ask(const httplib::Request& req, const std::string& kind, std::function<Reply(const Ticket&)> work) {
  const std::string page = req.get_param_value("page");
  uint64_t turn = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (waiting_ >= kMaxWaiting) return ErrorReply(503, "busy: " + std::to_string(waiting_) + " pictures are waiting");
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

void Studio::CountDropped() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++made_.dropped;
}

// The control of a name or display name (locked by the caller or constant: controls_ never
// changes shape after Open()).
const Control* Studio::Find(const std::string& name, std::string* err) const {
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
json Studio::IdleConditions(const IdleRule& r) const {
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

int Studio::OptionPosition(const ParameterInfo& p, float value) {
  for (size_t i = 0; i < p.options.size(); ++i) {
    if (p.options[i].value == value) return static_cast<int>(i);
  }
  return 0;
}

json Studio::ParamsJson() {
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

Reply Studio::SetParam(const std::string& name, const std::string& body) {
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
std::vector<ResolvedSetting> Studio::Settings() {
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

std::string Studio::ValueText(const Control& c) const {
  if (c.param->type == kTypeOption) {
    for (const OptionElement& e : c.param->options) {
      if (e.value == c.value) return e.name;
    }
  }
  return FloatText(c.value);
}

// NAME, VALUE for every control, as a preset file and `render --set` take them.
std::vector<std::pair<std::string, std::string>> Studio::NamedValues() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::pair<std::string, std::string>> out;
  out = textPairs_;  // text settings from the command line, as typed
  for (const Control& c : controls_) out.emplace_back(c.param->name, ValueText(c));
  return out;
}

std::string Studio::PresetText() {
  std::string text = "# " + session_.Info().name + ", from fxhost studio\n";
  for (const auto& [name, value] : NamedValues()) text += name + " = " + value + "\n";
  return text;
}

Reply Studio::LoadPreset(const std::string& text) {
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

}  // namespace studio

int RunStudio(const StudioOptions& options) {
  using namespace studio;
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
  svr->set_pre_routing_handler(
      [port](const httplib::Request& req, httplib::Response& res) { return ScreenRequest(req, res, port, kMaxBody); });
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
