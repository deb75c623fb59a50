// `fxhost studio`, run as a user runs it, and its API answered over HTTP: the parameter listing,
// pictures that follow the values and are the same for the same time and values, refusals of bad
// values, foreign hosts and origins and names outside the out-dir, a render job to its file, and
// an orderly stop on SIGTERM. Then what a careless or hostile client does: a render under a name
// taken (the input above all), bodies too large, abandoned and parallel requests, slow clients at
// shutdown, Ctrl+C at the terminal and a second interrupt during a render.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <httplib.h>
#include <memory>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "host/commands/Cli.h"
#include "host/commands/IdleRules.h"
#include "host/commands/RenderJob.h"
#include "host/commands/Studio.h"
#include "host/media/Image.h"
#include "host/media/InputSource.h"
#include "host/media/Subprocess.h"
#include "host/media/VideoIO.h"
#include "tests/support/ClipTools.h"

extern char** environ;

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

std::string OutputRoot() { return std::string(QFX_TEST_OUTPUT_DIR) + "/host_studio_" + std::to_string(fxhost::ProcessId()); }

// The studio as a child process: started with its arguments, its first line of output read
// for the address, stopped with SIGTERM.
class StudioProcess {
 public:
  // With `ownGroup`, the studio leads a process group of its own, as a shell's foreground job does,
  // so the whole group can be signalled as a terminal signals it.
  bool Start(const std::vector<std::string>& args, std::string* err, bool ownGroup = false) {
    int out[2];
    if (pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (ownGroup) {
      posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
      posix_spawnattr_setpgroup(&attr, 0);
    }
    std::vector<std::string> all = {QFX_FXHOST_PATH, "studio"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, QFX_FXHOST_PATH, &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
      close(out[0]);
      *err = "cannot start fxhost";
      return false;
    }
    // The address line, within two minutes (the plug-in's programs compile first).
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    char c = 0;
    while (line.find('\n') == std::string::npos && poll(&p, 1, 120000) > 0 && read(out[0], &c, 1) == 1) line += c;
    close(out[0]);
    const std::string prefix = "studio: http://127.0.0.1:";
    if (line.rfind(prefix, 0) != 0 || line.size() < prefix.size() + 3 || line.compare(line.size() - 2, 2, "/\n") != 0) {
      *err = "unexpected first line '" + line + "'";
      return false;
    }
    port_ = std::stoi(line.substr(prefix.size()));
    return port_ > 0;
  }

  // SIGTERM, then the exit code (128 + signal when killed).
  int Stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    return Wait();
  }
  // The exit code once it has ended.
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // Whether it has ended (then Code() is its exit code).
  bool Ended() {
    int status = 0;
    if (pid_ <= 0) return true;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    pid_ = 0;
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }
  int Code() const { return code_; }
  pid_t Pid() const { return pid_; }

  ~StudioProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  int Port() const { return port_; }

 private:
  pid_t pid_ = 0;
  int port_ = 0;
  int code_ = -1;
};

bool DecodePng(const std::string& body, fxhost::Image* out) {
  const std::string path = OutputRoot() + "/decoded.png";
  fs::create_directories(OutputRoot());
  std::ofstream(path, std::ios::binary) << body;
  return fxhost::ReadImageFile(path, out, nullptr);
}

// dir/name: ffmpeg's testsrc2 (`source`: "size=WxH:rate=R") for `seconds`, encoded with `options`.
std::string MakeClip(const std::string& dir, const std::string& name, const std::string& source,
                     const std::string& seconds, const std::vector<std::string>& options) {
  std::vector<std::string> args = {"-loglevel",          "error", "-y",   "-f", "lavfi", "-i",
                                   "testsrc2=" + source, "-t",    seconds};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(dir + "/" + name);
  qfxtest::RunTool("ffmpeg", args);
  return args.back();
}

class StudioApiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fs::remove_all(OutDir());
    studio_ = new StudioProcess;
    std::string err;
    started_ = studio_->Start({QFX_PLUGIN_PATH, "--input", "synth:dancer", "--size", "320x180", "--frames", "12", "--port",
                               "0", "--out-dir", OutDir()},
                              &err);
    if (!started_) std::fprintf(stderr, "studio did not start: %s\n", err.c_str());
  }
  static void TearDownTestSuite() {
    delete studio_;
    studio_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(started_); }

  static std::string OutDir() { return OutputRoot() + "/out"; }
  std::string Host() const { return "127.0.0.1:" + std::to_string(studio_->Port()); }

  httplib::Client Client() const {
    httplib::Client c("127.0.0.1", studio_->Port());
    c.set_read_timeout(600, 0);
    return c;
  }
  httplib::Result Put(const std::string& path, const std::string& body, httplib::Headers headers = {}) const {
    return Client().Put(path.c_str(), headers, body, "application/json");
  }
  std::string Frame(double t) const {
    auto r = Client().Get(("/api/frame.png?t=" + std::to_string(t)).c_str());
    EXPECT_TRUE(r);
    if (!r) return "";
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(r->get_header_value("Content-Type"), "image/png");
    return r->body;
  }
  json Params() const {
    auto r = Client().Get("/api/params");
    EXPECT_TRUE(r && r->status == 200);
    return r ? json::parse(r->body) : json();
  }

  static StudioProcess* studio_;
  static bool started_;
};
StudioProcess* StudioApiTest::studio_ = nullptr;
bool StudioApiTest::started_ = false;

TEST_F(StudioApiTest, PageIsServedWithNothingFromOutside) {
  auto r = Client().Get("/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // The page's script and style are files of their own; the policy allows no inline script or
  // style, so none may be in the page.
  EXPECT_NE(r->body.find("<script src=\"/studio.js\""), std::string::npos);
  EXPECT_NE(r->body.find("<link rel=\"stylesheet\" href=\"/studio.css\">"), std::string::npos);
  EXPECT_EQ(r->body.find("<script>"), std::string::npos);
  EXPECT_EQ(r->body.find("<style"), std::string::npos);
  EXPECT_EQ(r->body.find(" style="), std::string::npos);
  EXPECT_EQ(r->body.find(" onclick="), std::string::npos);
  const std::string policy = r->get_header_value("Content-Security-Policy");
  EXPECT_NE(policy.find("script-src 'self'"), std::string::npos) << policy;
  EXPECT_NE(policy.find("style-src 'self'"), std::string::npos) << policy;
  EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos) << policy;
  for (const auto& [path, type] : std::vector<std::pair<std::string, std::string>>{
           {"/", "text/html"}, {"/studio.js", "text/javascript"}, {"/studio.css", "text/css"}}) {
    auto f = Client().Get(path.c_str());
    ASSERT_TRUE(f) << path;
    EXPECT_EQ(f->status, 200) << path;
    EXPECT_EQ(f->get_header_value("Content-Type").rfind(type, 0), 0u) << path;
    EXPECT_GT(f->body.size(), 500u) << path;
    // Nothing fetched from another site: no absolute URLs.
    EXPECT_EQ(f->body.find("http://"), std::string::npos) << path;
    EXPECT_EQ(f->body.find("https://"), std::string::npos) << path;
    EXPECT_EQ(f->body.find("//cdn"), std::string::npos) << path;
  }
}

TEST_F(StudioApiTest, ListsEveryParameterFromThePlugin) {
  const json params = Params();
  ASSERT_TRUE(params.is_array());
  EXPECT_EQ(params.size(), 24u);
  const json& density = params[0];
  EXPECT_EQ(density["name"], "Density");
  EXPECT_EQ(density["display_name"], "Density");
  EXPECT_EQ(density["type"], "range");
  EXPECT_EQ(density["min"], 0.0);
  EXPECT_EQ(density["max"], 1.0);
  EXPECT_EQ(density["default"], 0.5);
  for (const json& p : params) {
    if (p["name"] != "Volume_3D" && p["name"] != "Material") continue;
    if (p["name"] == "Volume_3D") {
      EXPECT_EQ(p["display_name"], "Volume 3D");  // the plug-in's display name, not the name
    } else {
      EXPECT_EQ(p["type"], "option");
      ASSERT_EQ(p["options"].size(), 12u);
      EXPECT_EQ(p["options"][4], "Leaf Paper");
      EXPECT_EQ(p["default"], 0);
    }
  }
}

TEST_F(StudioApiTest, PictureFollowsTheValuesAndIsTheSameForTheSameTimeAndValues) {
  ASSERT_EQ(Put("/api/params/Density", "0.5")->status, 204);
  ASSERT_EQ(Put("/api/params/Lines", "0.6")->status, 204);
  const std::string before = Frame(0.1);
  fxhost::Image img;
  ASSERT_TRUE(DecodePng(before, &img));
  EXPECT_EQ(img.width, 320);
  EXPECT_EQ(img.height, 180);
  // Another time, then the first again: a fresh run-in gives the same bytes.
  const std::string other = Frame(0.0);
  EXPECT_NE(other, before);
  EXPECT_EQ(Frame(0.1), before);

  ASSERT_EQ(Put("/api/params/Density", "0")->status, 204);
  ASSERT_EQ(Put("/api/params/Lines", " 0 ")->status, 204);
  const std::string after = Frame(0.1);
  ASSERT_TRUE(DecodePng(after, &img));
  EXPECT_NE(after, before);
  const json params = Params();
  EXPECT_EQ(params[0]["value"], 0.0);
  EXPECT_EQ(params[1]["value"], 0.0);
}

TEST_F(StudioApiTest, RefusesBadValuesAndUnknownNames) {
  struct Case {
    const char* path;
    const char* body;
    int status;
    const char* message;
  } cases[] = {
      {"/api/params/Density", "5", 400, "outside its range [0, 1]"},
      {"/api/params/Density", "-0.01", 400, "outside its range"},
      {"/api/params/Density", "\"0.5\"", 400, "JSON number"},
      {"/api/params/Density", "", 400, "JSON number"},
      {"/api/params/Material", "12", 400, "unknown option"},
      {"/api/params/Material", "0.5", 400, "unknown option"},
      {"/api/params/NoSuchThing", "0", 404, "unknown parameter"},
      {"/api/params/%FF%FE", "0", 400, "not valid UTF-8"},
      {"/api/params/Density", "1e-400", 400, "out of range: too close to 0 (underflow)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.path << " " << c.body);
    auto r = Put(c.path, c.body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.path << " " << c.body;
    EXPECT_NE(r->body.find(c.message), std::string::npos) << r->body;
  }
  // An option by its position, however the number is written; the listing gives it back.
  ASSERT_EQ(Put("/api/params/Material", "4")->status, 204);
  EXPECT_EQ(Params()[17]["value"], 4);
  ASSERT_EQ(Put("/api/params/Material", "3.0")->status, 204);
  EXPECT_EQ(Params()[17]["value"], 3);
  ASSERT_EQ(Put("/api/params/Material", "0")->status, 204);
  // Minus zero is zero, in the listing and in a saved preset.
  ASSERT_EQ(Put("/api/params/Density", "-0")->status, 204);
  EXPECT_FALSE(std::signbit(Params()[0]["value"].get<double>())) << Params()[0].dump();
  EXPECT_NE(Client().Get("/api/preset")->body.find("\nDensity = 0\n"), std::string::npos);
}

TEST_F(StudioApiTest, PresetTextRoundTrips) {
  ASSERT_EQ(Put("/api/params/Density", "0")->status, 204);
  ASSERT_EQ(Put("/api/params/Scope", "1")->status, 204);
  auto r = Client().Get("/api/preset");
  ASSERT_TRUE(r);
  const std::string text = r->body;
  EXPECT_NE(text.find("\nDensity = 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nScope = Person\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nLines = "), std::string::npos);

  // Changed, then the saved text loaded back: the values return.
  ASSERT_EQ(Put("/api/params/Density", "0.75")->status, 204);
  ASSERT_EQ(Put("/api/params/Scope", "0")->status, 204);
  EXPECT_EQ(Put("/api/preset", text)->status, 204);
  EXPECT_EQ(Client().Get("/api/preset")->body, text);
  // A bad line refuses the whole text and names the line.
  auto bad = Put("/api/preset", "Density = 0.3\nHue = 7\n");
  EXPECT_EQ(bad->status, 400);
  EXPECT_NE(bad->body.find("preset:2"), std::string::npos) << bad->body;
  EXPECT_EQ(Params()[0]["value"], 0.0);
}

TEST_F(StudioApiTest, RefusesForeignHostsAndOrigins) {
  const std::string host = Host();
  const std::string port = std::to_string(studio_->Port());
  struct Case {
    const char* method;
    std::string path, host, origin;
    int status;
  } cases[] = {
      {"GET", "/api/params", "evil.example:" + port, "", 403},
      {"GET", "/api/params", "127.0.0.1:1", "", 403},
      {"GET", "/", "localhost:" + port, "", 200},
      {"GET", "/api/params", host, "http://evil.example", 200},  // reading: the browser keeps it from the other site
      {"PUT", "/api/params/Hue", host, "http://evil.example", 403},
      {"PUT", "/api/params/Hue", host, "null", 403},
      {"PUT", "/api/params/Hue", host, "http://localhost:" + port, 403},  // not the page's own
      {"PUT", "/api/params/Hue", "evil.example:" + port, "http://evil.example:" + port, 403},
      {"POST", "/api/render", host, "http://evil.example", 403},
      {"PUT", "/api/params/Hue", host, "http://" + host, 204},
      {"PUT", "/api/params/Hue", host, "", 204},  // no Origin: not a browser
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.method << " " << c.path << " Host " << c.host << " Origin " << c.origin);
    httplib::Headers headers = {{"Host", c.host}};
    if (!c.origin.empty()) headers.emplace("Origin", c.origin);
    httplib::Client client = Client();
    auto r = std::string(c.method) == "GET" ? client.Get(c.path.c_str(), headers)
             : std::string(c.method) == "PUT"
                 ? client.Put(c.path.c_str(), headers, "0.8", "application/json")
                 : client.Post(c.path.c_str(), headers, "{\"output\":\"o.mp4\"}", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.method << " " << c.path << " Host " << c.host << " Origin " << c.origin;
  }
  EXPECT_FALSE(fs::exists(OutDir() + "/o.mp4"));
}

TEST_F(StudioApiTest, RendersTheClipIntoTheOutDirOnly) {
  struct Case {
    const char* body;
    const char* message;
  } refused[] = {
      {R"({"output": "../escape.mp4"})", "plain file name"},    {R"({"output": "sub/clip.mp4"})", "plain file name"},
      {R"({"output": "sub\\clip.mp4"})", "plain file name"},    {R"({"output": "/tmp/clip.mp4"})", "plain file name"},
      {R"({"output": ".hidden.mp4"})", "start with '.'"},       {R"({"output": "clip.txt"})", "must end in"},
      {R"({"output": "clip.mp4", "codec": "prores"})", "h264"}, {R"({"codec": "h264"})", "expected"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.body);
    auto r = Client().Post("/api/render", c.body, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << c.body;
    EXPECT_NE(r->body.find(c.message), std::string::npos) << r->body;
  }
  EXPECT_FALSE(fs::exists(OutputRoot() + "/escape.mp4"));

  // A symbolic link under the name would lead the file out: refused.
  fs::create_directories(OutDir());
  fs::create_symlink(OutputRoot() + "/elsewhere.mp4", OutDir() + "/link.mp4");
  // Refused as a link even when replacing is allowed: the link stays as it was.
  auto link = Client().Post("/api/render", R"({"output": "link.mp4", "replace": true})", "application/json");
  EXPECT_EQ(link->status, 400);
  EXPECT_NE(link->body.find("symbolic link"), std::string::npos) << link->body;
  EXPECT_TRUE(fs::is_symlink(OutDir() + "/link.mp4"));
  EXPECT_FALSE(fs::exists(OutputRoot() + "/elsewhere.mp4"));

  auto r = Client().Post("/api/render", R"({"output": "clip.mp4", "codec": "h264"})", "application/json");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 202) << r->body;
  const int job = json::parse(r->body)["job"];
  // One at a time.
  auto second = Client().Post("/api/render", R"({"output": "clip2.mp4"})", "application/json");
  EXPECT_EQ(second->status, 409);
  // Pictures are still answered while the clip renders.
  EXPECT_FALSE(Frame(0.0).empty());

  json status;
  for (int i = 0; i < 1200; ++i) {
    status = json::parse(Client().Get(("/api/render/" + std::to_string(job)).c_str())->body);
    if (status["state"] != "running") break;
    EXPECT_LE(status["done"].get<int>(), status["total"].get<int>());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_EQ(status["state"], "done") << status.dump();
  EXPECT_EQ(status["done"], 12);
  EXPECT_EQ(status["total"], 12);
  EXPECT_NE(status["message"].get<std::string>().find("clip.mp4"), std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(OutDir() + "/clip.mp4"));
  EXPECT_GT(fs::file_size(OutDir() + "/clip.mp4"), 1000u);
  auto served = Client().Get(("/api/render/" + std::to_string(job) + "/file").c_str());
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  EXPECT_EQ(served->get_header_value("Content-Type"), "video/mp4");
  EXPECT_EQ(served->body.size(), fs::file_size(OutDir() + "/clip.mp4"));
  EXPECT_EQ(Client().Get("/api/render/99")->status, 404);
}

TEST_F(StudioApiTest, ContactSheetHasACellPerStep) {
  auto r = Client().Get("/api/sheet.png?param=Density&count=3&t=0");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  fxhost::Image sheet;
  ASSERT_TRUE(DecodePng(r->body, &sheet));
  // Three 320-pixel cells and four 4-pixel gaps across.
  EXPECT_EQ(sheet.width, 3 * 320 + 4 * 4);
  EXPECT_GT(sheet.height, 180);
  EXPECT_EQ(Client().Get("/api/sheet.png?param=Density&count=17")->status, 400);
  EXPECT_EQ(Client().Get("/api/sheet.png?param=Nothing")->status, 404);
}

TEST(StudioRules, OutputNames) {
  struct Case {
    const char* name;
    bool ok;
  } cases[] = {
      {"clip.mp4", true},     {"Clip Final.MOV", true}, {"frames.png", true}, {"loop.gif", true},
      {"../clip.mp4", false}, {"a/b.mp4", false},       {"a\\b.mp4", false},  {"..mp4", false},
      {"C:clip.mp4", false},  {".clip.mp4", false},     {"", false},          {"clip", false},
      {"clip.exe", false},    {"cl\nip.mp4", false},    {"loop.webm", true},  {"\xff\xfe.mp4", false},
      // Frame-number patterns as `render` takes them: in a PNG sequence only, one number.
      {"f%04d.png", true},    {"shot_%03d.png", true},  {"f%d.png", true},    {"100%%.png", true},
      {"100%.mp4", false},    {"f%x.png", false},       {"f%d_%d.png", false}, {"clip%d.mp4", false},
      // Device names on Windows, refused everywhere: any case, any extension, a frame that gives one.
      {"CON.mp4", false},     {"nul.mov", false},       {"COM1.png", false},  {"lpt9.gif", false},
      {"Aux.x.webm", false},  {"con .mp4", false},      {"CONOUT$.mp4", false}, {"COM%d.png", false},
      {"com\xc2\xb9.png", false}, {"console.mp4", true}, {"COM0.png", true},  {"com10.png", true},
      {"nul_%02d.png", true}, {"LPT.mp4", true},
  };
  for (const Case& c : cases) {
    std::string err;
    EXPECT_EQ(fxhost::CheckStudioOutputName(c.name, &err), c.ok) << c.name << ": " << err;
  }
  std::string err;
  fxhost::CheckStudioOutputName("clip.mkv", &err);
  EXPECT_EQ(err, "output name 'clip.mkv' must end in .mp4, .mov, .webm, .gif or .png");
  fxhost::CheckStudioOutputName("COM%d.png", &err);
  EXPECT_NE(err.find("gives 'COM1.png'"), std::string::npos) << err;
}

// A picture far into a clip seeks instead of decoding from frame 0: the frame a seek gives is the
// one reading on from the start gives, byte for byte, with B-frames, short key-frame intervals, a
// clip that does not start at time 0, and going back.
TEST(StudioPictures, SeekingGivesTheFrameReadingOnGives) {
  const std::string dir = qfxtest::FreshOutputDir("host_studio", "seek");
  struct Clip {
    const char* name;
    std::vector<std::string> options;
  } clips[] = {
      {"bframes.mp4", {"-c:v", "libx264", "-g", "12", "-bf", "3", "-pix_fmt", "yuv420p"}},
      {"offset.mkv", {"-c:v", "libx264", "-g", "7", "-pix_fmt", "yuv420p", "-output_ts_offset", "1.25"}},
      {"intra.mov", {"-c:v", "prores_ks"}},
  };
  for (const Clip& c : clips) {
    SCOPED_TRACE(c.name);
    const std::string path = MakeClip(dir, c.name, "size=96x64:rate=25", "3.2", c.options);
    fxhost::InputSource reading, seeking;
    std::string err;
    ASSERT_TRUE(reading.Open(path, 0, 0, &err)) << err;
    ASSERT_TRUE(seeking.Open(path, 0, 0, &err)) << err;
    std::vector<fxhost::Image> all(80);
    for (int k = 0; k < 80; ++k)
      ASSERT_TRUE(reading.Frame(k, k / 25.0, &all[k], &err)) << c.name << " " << k << ": " << err;
    for (int k : {77, 41, 40, 5, 62, 13, 79}) {
      fxhost::Image got;
      ASSERT_TRUE(seeking.Frame(k, k / 25.0, &got, &err)) << c.name << " " << k << ": " << err;
      EXPECT_TRUE(got.rgba == all[k].rgba) << c.name << ": frame " << k;
    }
  }
}

// ---- what a careless or hostile client does --------------------------------------------------

// A raw connection to the studio, for requests httplib's client will not send.
class Raw {
 public:
  explicit Raw(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) Close();
  }
  ~Raw() { Close(); }
  // Sends all of `text`, waiting at most 10 s for room; false once the server answered or closed.
  bool Send(const std::string& text) {
    size_t at = 0;
    while (fd_ >= 0 && at < text.size()) {
      pollfd p{fd_, POLLOUT | POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0 || (p.revents & ~POLLOUT) != 0) return false;
      const ssize_t n = send(fd_, text.data() + at, text.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n <= 0) return false;
      at += static_cast<size_t>(n);
    }
    return fd_ >= 0;
  }
  bool Readable() {
    pollfd p{fd_, POLLIN, 0};
    return fd_ >= 0 && poll(&p, 1, 0) > 0;
  }
  // Everything the server sends until it closes (at most `limit` bytes).
  std::string ReadAll(size_t limit = 1 << 20) {
    std::string got;
    char buf[4096];
    ssize_t n = 0;
    pollfd p{fd_, POLLIN, 0};
    while (fd_ >= 0 && got.size() < limit && poll(&p, 1, 20000) > 0 && (n = recv(fd_, buf, sizeof buf, 0)) > 0)
      got.append(buf, static_cast<size_t>(n));
    return got;
  }
  // Reads on into *got until `text` occurs `count` times in it; false when the server closes
  // first or sends nothing for 60 s.
  bool ReadUntil(const std::string& text, int count, std::string* got) {
    const auto seen = [&] {
      int n = 0;
      for (size_t at = got->find(text); at != std::string::npos; at = got->find(text, at + 1)) ++n;
      return n;
    };
    char buf[4096];
    ssize_t n = 0;
    pollfd p{fd_, POLLIN, 0};
    while (seen() < count) {
      if (fd_ < 0 || poll(&p, 1, 60000) <= 0 || (n = recv(fd_, buf, sizeof buf, 0)) <= 0) return false;
      got->append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// A studio of its own for one test, in `dir`, on `input` (synth:dancer at 320x180 by default).
std::unique_ptr<StudioProcess> OwnStudio(const std::string& dir, std::vector<std::string> extra,
                                         bool ownGroup = false) {
  std::vector<std::string> args = {QFX_PLUGIN_PATH, "--port", "0", "--out-dir", dir};
  args.insert(args.end(), extra.begin(), extra.end());
  auto studio = std::make_unique<StudioProcess>();
  std::string err;
  if (!studio->Start(args, &err, ownGroup)) {
    ADD_FAILURE() << "studio did not start: " << err;
    return nullptr;
  }
  return studio;
}

httplib::Client ClientOf(const StudioProcess& s) {
  httplib::Client c("127.0.0.1", s.Port());
  c.set_read_timeout(600, 0);
  return c;
}

// A picture is the frame a render gives after the same run-in: a fresh instance, the input frames
// k-8..k at their own times and the last at t. The studio's pictures (seeking far ahead and back,
// reading on from what it kept, run-ins it kept whole) against renders that decode the clip from
// its start, to the bit, with the motion fields on so that every run-in frame counts.
TEST(StudioPictures, APictureIsTheFrameARenderGivesAfterTheSameRunIn) {
  const std::string dir = qfxtest::FreshOutputDir("host_studio", "runin");
  const std::string clip = MakeClip(dir, "clip.mp4", "size=192x108:rate=25", "3.2",
                                    {"-c:v", "libx264", "-g", "12", "-bf", "3", "-pix_fmt", "yuv420p"});
  const std::vector<std::pair<std::string, std::string>> settings = {{"Motion_Mode", "1"}, {"Motion", "1"}};
  std::vector<std::string> args = {"--input", clip, "--size", "128x72"};
  for (const auto& [name, value] : settings) args.insert(args.end(), {"--set", name + "=" + value});
  auto studio = OwnStudio(dir + "/out", args);
  ASSERT_TRUE(studio);

  fxhost::InputSource reading;
  std::string err;
  ASSERT_TRUE(reading.Open(clip, 128, 72, &err)) << err;
  std::vector<fxhost::Image> inputs(80);
  for (int k = 0; k < 80; ++k) ASSERT_TRUE(reading.Frame(k, k / 25.0, &inputs[k], &err)) << k << ": " << err;
  fxhost::SessionOptions so;
  so.pluginPath = QFX_PLUGIN_PATH;
  so.width = 128;
  so.height = 72;
  so.settings = settings;
  fxhost::RenderSession session;
  ASSERT_TRUE(session.Open(so, &err)) << err;
  std::vector<fxhost::ResolvedSetting> resolved(settings.size());
  for (size_t i = 0; i < settings.size(); ++i) {
    ASSERT_TRUE(fxhost::ResolveSetting(session.Parameters(), session.DisplayNames(), settings[i].first,
                                       settings[i].second, &resolved[i], &err))
        << err;
  }
  // Frames first..k from a fresh instance, the last at t.
  const auto render = [&](int first, int k, double t) {
    fxhost::Image out;
    EXPECT_TRUE(session.Restart(resolved, &err)) << err;
    for (int j = first; j <= k; ++j) EXPECT_TRUE(session.RenderFrame(&inputs[j], j == k ? t : j / 25.0, &out, &err));
    return out;
  };

  // Far ahead, back, on from what was kept, back to the start, a run-in kept whole, the last frame
  // of a kept run-in at another time.
  const double times[] = {2.9, 1.0, 1.2, 0.12, 1.0, 1.23};
  for (const double t : times) {
    const int k = static_cast<int>(std::floor(t * 25 + 1e-6));
    auto r = ClientOf(*studio).Get(("/api/frame.png?t=" + std::to_string(t)).c_str());
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    fxhost::Image picture;
    ASSERT_TRUE(DecodePng(r->body, &picture));
    const fxhost::Image expected = render(std::max(0, k - 8), k, t);
    EXPECT_TRUE(picture.rgba == expected.rgba) << "t=" << t;
    if (k >= 8) {
      EXPECT_FALSE(render(k, k, t).rgba == expected.rgba) << "t=" << t << ": the run-in changes nothing";
    }
  }
}

// Starts a render and waits until it has written `frames` frames; its job number.
int RenderUntil(const StudioProcess& s, const std::string& body, int frames) {
  auto r = ClientOf(s).Post("/api/render", body, "application/json");
  if (!r || r->status != 202) {
    ADD_FAILURE() << "render not started: " << (r ? r->body : "no answer");
    return 0;
  }
  const int job = json::parse(r->body)["job"];
  for (int i = 0; i < 2400; ++i) {
    auto st = ClientOf(s).Get(("/api/render/" + std::to_string(job)).c_str());
    if (st && json::parse(st->body)["done"].get<int>() >= frames) return job;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << "the render did not reach frame " << frames;
  return job;
}

json WaitForJob(const StudioProcess& s, int job) {
  json status;
  for (int i = 0; i < 2400; ++i) {
    status = json::parse(ClientOf(s).Get(("/api/render/" + std::to_string(job)).c_str())->body);
    if (status["state"] != "running") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return status;
}

std::vector<std::string> PartFiles(const std::string& dir) {
  std::vector<std::string> parts;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().find(".part-") != std::string::npos) parts.push_back(e.path().string());
  }
  return parts;
}

// The input clip is never written over, under its name or another name of the same file; a name
// taken in the out-dir is replaced only when asked; the page's default name is free.
TEST(StudioFiles, RenderNeverWritesOverTheInputAndAsksBeforeReplacing) {
  const std::string dir = qfxtest::FreshOutputDir("host_studio", "files");
  const std::string clip =
      MakeClip(dir, "clip.mp4", "size=160x90:rate=30", "0.3", {"-c:v", "libx264", "-pix_fmt", "yuv420p"});
  const std::string original = qfxtest::ReadFileBytes(clip);
  ASSERT_FALSE(original.empty());
  fs::create_hard_link(clip, dir + "/same.mp4");
  std::ofstream(dir + "/taken.mp4") << "someone's file";
  auto studio = OwnStudio(dir, {"--input", clip});
  ASSERT_TRUE(studio);

  struct Case {
    const char* body;
    int status;
    const char* message;
  } cases[] = {
      {R"({"output": "clip.mp4"})", 400, "is the input"},
      {R"({"output": "clip.mp4", "replace": true})", 400, "is the input"},
      {R"({"output": "same.mp4", "replace": true})", 400, "is the input"},  // a hard link: the same file
      {R"({"output": "taken.mp4"})", 409, "exists"},
      {R"({"output": "taken.mp4", "replace": "yes"})", 400, "true or false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = ClientOf(*studio).Post("/api/render", c.body, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.body;
    EXPECT_NE(r->body.find(c.message), std::string::npos) << c.body << ": " << r->body;
    EXPECT_EQ(r->body.find('\n'), std::string::npos) << "one line: " << r->body;
  }
  EXPECT_EQ(qfxtest::ReadFileBytes(clip), original);
  EXPECT_EQ(qfxtest::ReadFileBytes(dir + "/taken.mp4"), "someone's file");

  // Asked to: replaced.
  auto r = ClientOf(*studio).Post("/api/render", R"({"output": "taken.mp4", "replace": true})", "application/json");
  ASSERT_EQ(r->status, 202) << r->body;
  const json done = WaitForJob(*studio, json::parse(r->body)["job"]);
  EXPECT_EQ(done["state"], "done") << done.dump();
  EXPECT_EQ(done["files"], json::array({"taken.mp4"}));
  EXPECT_NE(qfxtest::ReadFileBytes(dir + "/taken.mp4"), "someone's file");
  EXPECT_EQ(qfxtest::ReadFileBytes(clip), original);

  // The default name: from the input and the plug-in, numbered past what is taken.
  std::ofstream(dir + "/clip_tileshear_001.mp4") << "taken";
  for (const auto& [ext, name] : std::vector<std::pair<std::string, std::string>>{{"mp4", "clip_tileshear_002.mp4"},
                                                                                  {"png", "clip_tileshear_001.png"}}) {
    auto n = ClientOf(*studio).Get(("/api/output-name?ext=" + ext).c_str());
    ASSERT_TRUE(n);
    EXPECT_EQ(json::parse(n->body)["output"], name) << n->body;
  }
  auto unknown = ClientOf(*studio).Get("/api/output-name?ext=mkv");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 400);
  EXPECT_EQ(json::parse(unknown->body)["error"], "ext must be mp4, mov, webm, gif or png");
  EXPECT_EQ(studio->Stop(), 0);
}

// A body is read up to 1 MiB however it is sent, and an answer quotes only a little of it.
TEST_F(StudioApiTest, BodiesAreCappedAndNeverEchoed) {
  const auto peak = [] {
    std::ifstream status("/proc/" + std::to_string(studio_->Pid()) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));  // kB
    }
    return 0L;
  };
  signal(SIGPIPE, SIG_IGN);  // the studio closes a connection whose body it stops reading
  const long before = peak();
  // 100 MB of one preset line, sent in chunks: the answer comes before it all is sent.
  Raw raw(studio_->Port());
  ASSERT_TRUE(raw.Send("PUT /api/preset HTTP/1.1\r\nHost: " + Host() + "\r\nTransfer-Encoding: chunked\r\n\r\n"));
  const std::string chunk(1 << 16, 'x');
  char size[16];
  std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
  for (int i = 0; i < 1600 && !raw.Readable(); ++i) {
    if (!raw.Send(size + chunk + "\r\n")) break;
  }
  const std::string answer = raw.ReadAll();
  EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << answer.substr(0, 200);
  EXPECT_LT(answer.size(), 1000u);
  EXPECT_LT(peak() - before, 32 * 1024) << "kB more at peak";

  // Announced too long: refused at once. A long name in a refusal is quoted in part.
  Raw announced(studio_->Port());
  ASSERT_TRUE(announced.Send("PUT /api/preset HTTP/1.1\r\nHost: " + Host() + "\r\nContent-Length: 2097152\r\n\r\n"));
  EXPECT_EQ(announced.ReadAll().rfind("HTTP/1.1 413", 0), 0u);
  auto longName = Put("/api/preset", std::string(100000, 'D') + " = 1\n");
  ASSERT_TRUE(longName);
  EXPECT_EQ(longName->status, 400);
  EXPECT_LT(longName->body.size(), 500u) << longName->body.substr(0, 200);
  // Other methods carry no body in: refused before reading.
  Raw del(studio_->Port());
  ASSERT_TRUE(del.Send("DELETE /api/preset HTTP/1.1\r\nHost: " + Host() + "\r\nTransfer-Encoding: chunked\r\n\r\n"));
  EXPECT_EQ(del.ReadAll().rfind("HTTP/1.1 405", 0), 0u);
}

// The status of a raw answer ("HTTP/1.1 413 ..."), 0 when there is none.
int StatusOf(const std::string& answer) {
  return answer.rfind("HTTP/1.1 ", 0) == 0 && answer.size() >= 12 ? std::atoi(answer.c_str() + 9) : 0;
}

// The kernel's count of this process's resident memory, VmRSS or VmHWM (its peak), in kB.
long MemoryOf(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return 0;
}

// No method reads a body without limit: a GET, HEAD or OPTIONS announcing 200 MiB, or a chunked
// one, is refused before it is read, and the studio's memory does not grow with what is sent.
TEST_F(StudioApiTest, BodiesOfEveryMethodAreCapped) {
  signal(SIGPIPE, SIG_IGN);
  const long before = MemoryOf(studio_->Pid(), "VmHWM");
  const std::string piece(1 << 16, 'x');
  for (const char* method : {"GET", "HEAD", "OPTIONS"}) {
    SCOPED_TRACE(method);
    Raw raw(studio_->Port());
    ASSERT_TRUE(raw.Send(std::string(method) + " /api/params HTTP/1.1\r\nHost: " + Host() +
                         "\r\nContent-Length: 209715200\r\n\r\n"));
    // Sent until answered, at most the whole body.
    for (int i = 0; i < 3200 && !raw.Readable(); ++i) {
      if (!raw.Send(piece)) break;
    }
    const std::string answer = raw.ReadAll();
    EXPECT_EQ(StatusOf(answer), 413) << answer.substr(0, 200);
  }
  Raw chunked(studio_->Port());
  ASSERT_TRUE(chunked.Send("GET /api/params HTTP/1.1\r\nHost: " + Host() + "\r\nTransfer-Encoding: chunked\r\n\r\n"));
  for (int i = 0; i < 3200 && !chunked.Readable(); ++i) {
    if (!chunked.Send("10000\r\n" + piece + "\r\n")) break;
  }
  EXPECT_EQ(StatusOf(chunked.ReadAll()), 413);
  EXPECT_LT(MemoryOf(studio_->Pid(), "VmHWM") - before, 32 * 1024) << "kB more at peak";
  // A small body is left unread, and never taken for a request of its own.
  Raw small(studio_->Port());
  const std::string smuggled = "GET /api/params HTTP/1.1\r\nHost: " + Host() + "\r\n\r\n";
  ASSERT_TRUE(small.Send("GET /api/clip HTTP/1.1\r\nHost: " + Host() + "\r\nContent-Length: " +
                         std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled));
  const std::string answer = small.ReadAll();
  EXPECT_EQ(StatusOf(answer), 200) << answer.substr(0, 200);
  EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << answer;
}

// A request may name its host and origin once; the studio's data is for its own page only: a
// request another site's page makes (Sec-Fetch-Site cross-site or same-site, which browsers set
// and pages cannot) is refused on every route that renders or returns data, and what a GET returns
// is marked for this origin only.
TEST_F(StudioApiTest, RefusesDuplicateHeadersAndOtherSites) {
  const std::string host = "Host: " + Host() + "\r\n";
  const std::string own = "Origin: http://" + Host() + "\r\n";
  struct Case {
    std::string request;
    int status;
  } cases[] = {
      {"GET /api/params HTTP/1.1\r\n" + host + "Host: evil.example\r\n", 400},
      {"GET /api/params HTTP/1.1\r\nHost: evil.example\r\n" + host, 400},
      {"GET /api/params HTTP/1.1\r\n", 400},
      {"PUT /api/params/Hue HTTP/1.1\r\n" + host + own + "Origin: http://evil.example\r\nContent-Length: 3\r\n", 400},
      {"GET /api/frame.png?t=0 HTTP/1.1\r\n" + host + "Sec-Fetch-Site: cross-site\r\n", 403},
      {"GET /api/params HTTP/1.1\r\n" + host + "Sec-Fetch-Site: same-site\r\n", 403},
      {"GET /api/render/1/still.png HTTP/1.1\r\n" + host + "Sec-Fetch-Site: cross-site\r\n", 403},
      {"GET /api/sheet.png?param=Hue&count=16 HTTP/1.1\r\n" + host + "Sec-Fetch-Site: same-site\r\n", 403},
      {"GET /api/play HTTP/1.1\r\n" + host + "Sec-Fetch-Site: cross-site\r\n", 403},
      {"POST /api/render HTTP/1.1\r\n" + host + "Sec-Fetch-Site: cross-site\r\nContent-Length: 3\r\n", 403},
      {"GET /api/params HTTP/1.1\r\n" + host + "Sec-Fetch-Site: same-origin\r\n", 200},
      {"GET /api/params HTTP/1.1\r\n" + host + "Sec-Fetch-Site: none\r\n", 200},
      {"GET / HTTP/1.1\r\n" + host + "Sec-Fetch-Site: cross-site\r\n", 200},  // a link to the studio opens it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    Raw raw(studio_->Port());
    const bool body = c.request.find("Content-Length: 3") != std::string::npos;
    ASSERT_TRUE(raw.Send(c.request + "Connection: close\r\n\r\n" + (body ? "0.8" : "")));
    const std::string answer = raw.ReadAll(1 << 16);
    EXPECT_EQ(StatusOf(answer), c.status) << answer.substr(0, 300);
    if (c.request.rfind("GET", 0) == 0) {
      EXPECT_NE(answer.find("\r\nCross-Origin-Resource-Policy: same-origin\r\n"), std::string::npos)
          << answer.substr(0, 300);
    }
  }
}

// Text that is not UTF-8, times past the end and names the job would choke on: refused at once,
// with a message.
TEST_F(StudioApiTest, RefusesBadTextAndTimesAtOnce) {
  struct Case {
    const char* method;
    std::string path, body;
    int status;
    const char* message;
  } cases[] = {
      {"PUT", "/api/preset", "Density = 0.5\n\xff\xfe = 1\n", 400, "UTF-8"},
      {"PUT", "/api/params/Densit%C3", "0.5", 400, "UTF-8"},
      {"GET", "/api/sheet.png?param=Density&t=99", "", 400, "past the end"},
      {"GET", "/api/frame.png?t=99", "", 400, "past the end"},
      {"POST", "/api/render", R"({"output": "f%4x.png"})", 400, "frame-number pattern"},
      {"POST", "/api/render", R"({"output": "nul.mov"})", 400, "device on Windows"},
      {"POST", "/api/render", R"({"output": "clip.avi"})", 400, ".webm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.method << " " << c.path);
    auto r = std::string(c.method) == "GET"   ? Client().Get(c.path.c_str())
             : std::string(c.method) == "PUT" ? Put(c.path, c.body)
                                              : Client().Post(c.path.c_str(), c.body, "application/json");
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, c.status) << c.path;
    const json j = json::parse(r->body, nullptr, false);
    ASSERT_TRUE(j.is_object()) << c.path << ": '" << r->body << "'";
    EXPECT_NE(j["error"].get<std::string>().find(c.message), std::string::npos) << c.path << ": " << r->body;
  }
  EXPECT_TRUE(fs::is_empty(OutDir()) || !fs::exists(OutDir() + "/f0000.png"));
}

// Work a client gave up on is dropped: eight sheets whose connections closed, a picture a newer
// one of the same page replaced. The cheap requests are answered while pictures wait.
TEST_F(StudioApiTest, DropsAbandonedWorkAndAnswersCheapRequestsMeanwhile) {
  const auto status = [this] { return json::parse(Client().Get("/api/status")->body); };
  const json start = status();
  {
    std::vector<std::unique_ptr<Raw>> gone;
    for (int i = 0; i < 8; ++i) {
      gone.push_back(std::make_unique<Raw>(studio_->Port()));
      ASSERT_TRUE(
          gone.back()->Send("GET /api/sheet.png?param=Hue&count=16&t=0.3 HTTP/1.1\r\nHost: " + Host() + "\r\n\r\n"));
    }
  }  // closed unanswered
  // A picture, asked for until the queue has room: answered once the abandoned sheets are gone.
  int answer = 503;
  while (answer == 503) {
    auto picture = Client().Get("/api/frame.png?t=0.2");
    answer = picture ? picture->status : 0;
    if (answer == 503) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(answer, 200);
  const json after = status();
  EXPECT_LE(after["sheets"].get<int>() - start["sheets"].get<int>(), 1) << after.dump();
  // Those not refused for want of room (at most six wait) were dropped.
  EXPECT_GE(after["dropped"].get<int>() - start["dropped"].get<int>(), 5) << after.dump();

  // Two pictures of one page: the older, still waiting, is answered 409 unmade.
  std::thread busy([this] { Client().Get("/api/sheet.png?param=Lines&count=4&t=0.3"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto older = std::async(std::launch::async, [this] { return Client().Get("/api/frame.png?t=0.1&page=p1"); });
  while (status()["waiting"].get<int>() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto newer = Client().Get("/api/frame.png?t=0.133&page=p1");
  busy.join();
  EXPECT_EQ(older.get()->status, 409);
  EXPECT_EQ(newer->status, 200);

  // Fifty pictures at once, then the listing: answered before the pictures are through.
  std::atomic<int> made{0}, refused{0};
  std::vector<std::thread> many;
  for (int i = 0; i < 50; ++i) {
    many.emplace_back([this, i, &made, &refused] {
      auto r = Client().Get(("/api/frame.png?t=" + std::to_string(0.01 * i)).c_str());
      (r && r->status == 200 ? made : refused)++;
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto params = Client().Get("/api/params");
  const int madeBefore = made.load();
  for (std::thread& t : many) t.join();
  ASSERT_TRUE(params);
  EXPECT_EQ(params->status, 200);
  EXPECT_LT(madeBefore, 8) << "pictures made before the listing was answered";
  EXPECT_EQ(made + refused, 50);
}

// The rules behind the page's "no effect" notes, read from the file beside the plug-in, hold for
// the effect: under a rule's conditions, each idle control at its two ends gives the same picture.
// The listing carries each rule.
TEST_F(StudioApiTest, IdleControlsChangeNothing) {
  std::vector<fxhost::IdleRule> rules;
  std::string err;
  const std::string file = fxhost::IdleRulesPathFor(QFX_PLUGIN_PATH);
  ASSERT_TRUE(fs::exists(file)) << file;
  ASSERT_TRUE(fxhost::LoadIdleRules(file, &rules, &err)) << err;
  const json params = Params();
  const auto find = [&](const std::string& name) {
    for (const json& p : params) {
      if (p["name"] == name) return p;
    }
    return json();
  };
  // Everything that can be is active: debris on the subject's edge, a luma-keyed mask, motion.
  const std::vector<std::pair<std::string, std::string>> active = {{"Scope", "1"},       {"Material", "1"},
                                                                   {"Debris", "0.8"},    {"Mask_Source", "1"},
                                                                   {"Motion_Mode", "1"}, {"Motion", "1"}};
  const auto picture = [&](const std::string& name, double v) {
    EXPECT_EQ(Put("/api/params/" + name, json(v).dump())->status, 204) << name << " " << v;
    return Frame(0.3);
  };
  int checked = 0;
  for (const fxhost::IdleRule& rule : rules) {
    SCOPED_TRACE(rule.note);
    for (const auto& [name, value] : active) ASSERT_EQ(Put("/api/params/" + name, value)->status, 204);
    for (const fxhost::IdleCondition& c : rule.when) {
      const json control = find(c.control);
      ASSERT_FALSE(control.is_null()) << c.control;
      json value = c.atMost;
      if (!c.is.empty()) {
        const auto& options = control["options"];
        const auto at = std::find(options.begin(), options.end(), c.is);
        ASSERT_NE(at, options.end()) << c.control << " has no option " << c.is;
        value = at - options.begin();
      }
      ASSERT_EQ(Put("/api/params/" + c.control, value.dump())->status, 204);
    }
    for (const std::string& name : rule.params) {
      const json p = find(name);
      ASSERT_FALSE(p.is_null()) << name;
      bool listed = false;
      for (const json& r : p.value("idle_when", json::array())) listed = listed || r.value("note", "") == rule.note;
      EXPECT_TRUE(listed) << name << ": " << p.dump();
      const double lo = p["min"], hi = p["max"];
      EXPECT_EQ(picture(name, lo), picture(name, hi)) << name << " changes the picture although the rule holds";
      ASSERT_EQ(Put("/api/params/" + name, p["default"].dump())->status, 204);
      ++checked;
    }
  }
  EXPECT_GE(checked, 16);
  for (const json& p : params) Put("/api/params/" + p["name"].get<std::string>(), p["default"].dump());
}

// At the defaults, the motion controls are idle: the listing says so for them too.
TEST_F(StudioApiTest, MotionControlsAreNotedIdleAtTheDefaults) {
  for (const json& p : Params()) {
    if (p["name"] != "Motion_Sens" && p["name"] != "Motion_Decay") continue;
    ASSERT_TRUE(p.contains("idle_when")) << p.dump();
    EXPECT_NE(p["idle_when"][0]["note"].get<std::string>().find("No Motion"), std::string::npos) << p.dump();
  }
}

// Last: the studio stops cleanly on SIGTERM.
TEST_F(StudioApiTest, StopsOnSigterm) { EXPECT_EQ(studio_->Stop(), 0); }

// Ctrl+C at the terminal reaches the whole foreground group: the render the studio finishes keeps
// its encoder, and the file is whole.
TEST(StudioSignals, CtrlCInATerminalLetsTheRenderFinish) {
  const std::string dir = qfxtest::FreshOutputDir("host_studio", "ctrl_c");
  auto studio = OwnStudio(dir, {"--input", "synth:dancer", "--size", "320x180", "--frames", "60"}, true);
  ASSERT_TRUE(studio);
  RenderUntil(*studio, R"({"output": "whole.mp4"})", 2);
  kill(-studio->Pid(), SIGINT);
  EXPECT_EQ(studio->Wait(), 0);
  fxhost::ClipInfo info;
  std::string err;
  ASSERT_TRUE(fxhost::ProbeClip(dir + "/whole.mp4", &info, &err)) << err;
  EXPECT_EQ(info.frames, 60);
  EXPECT_TRUE(PartFiles(dir).empty());
}

// A second interrupt ends the render at once: no part file left, and the exit code names the signal.
TEST(StudioSignals, SecondInterruptRemovesThePartFile) {
  const std::string dir = qfxtest::FreshOutputDir("host_studio", "second_signal");
  auto studio = OwnStudio(dir, {"--input", "synth:dancer", "--size", "320x180", "--frames", "120"});
  ASSERT_TRUE(studio);
  RenderUntil(*studio, R"({"output": "cut.mov"})", 2);
  ASSERT_FALSE(PartFiles(dir).empty());
  kill(studio->Pid(), SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  kill(studio->Pid(), SIGTERM);
  EXPECT_EQ(studio->Wait(), 143);
  EXPECT_TRUE(PartFiles(dir).empty());
  EXPECT_FALSE(fs::exists(dir + "/cut.mov"));
}

// A client sending its request a byte at a time does not hold the exit.
TEST(StudioSignals, StopsWithoutWaitingForSlowClients) {
  const std::string dir = qfxtest::FreshOutputDir("host_studio", "slow_client");
  auto studio = OwnStudio(dir, {"--input", "synth:dancer", "--size", "64x36", "--frames", "2"});
  ASSERT_TRUE(studio);
  Raw slow(studio->Port());
  const std::string request = "GET /api/params HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(studio->Port()) +
                              "\r\nX-Padding: " + std::string(200, 'p') + "\r\n\r\n";
  ASSERT_TRUE(slow.Send(request.substr(0, 1)));
  kill(studio->Pid(), SIGTERM);
  // The studio must end while the client is still sending (a byte every 100 ms, 30 s in all).
  size_t sent = 1;
  while (!studio->Ended() && sent < request.size() - 4) {
    slow.Send(request.substr(sent++, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(studio->Ended()) << "still running after the slow client sent " << sent << " bytes";
  EXPECT_LT(sent, request.size() - 4);
  EXPECT_EQ(studio->Code(), 0);
}

// A plug-in without a rules file beside it gets no notes; a broken file costs the notes only.
TEST(StudioRules, NotesOnlyFromTheFileBesideThePlugin) {
  const std::string dir = qfxtest::FreshOutputDir("host_studio", "no_rules");
  const std::string plugin = dir + "/" + fs::path(QFX_PLUGIN_PATH).filename().string();
  fs::copy_file(QFX_PLUGIN_PATH, plugin);
  for (const std::string rules : {"", "{\"rules\": [{\"params\": \"Debris\"}]}"}) {
    SCOPED_TRACE(rules);
    if (!rules.empty()) std::ofstream(fxhost::IdleRulesPathFor(plugin)) << rules;
    StudioProcess studio;
    std::string err;
    ASSERT_TRUE(studio.Start({plugin, "--input", "synth:dancer", "--size", "64x36", "--frames", "2", "--port", "0",
                              "--out-dir", dir + "/out"},
                             &err))
        << err;
    auto r = ClientOf(studio).Get("/api/params");
    ASSERT_TRUE(r && r->status == 200);
    const json params = json::parse(r->body);
    EXPECT_EQ(params.size(), 24u);
    for (const json& p : params) EXPECT_FALSE(p.contains("idle_when")) << p.dump();
    EXPECT_EQ(studio.Stop(), 0);
  }
  // Shapes refused, each with a message that says where.
  for (const char* text : {"[]", "{\"rules\": [{\"params\": [\"A\"], \"when\": [], \"note\": \"n\"}]}",
                           "{\"rules\": [{\"params\": [\"A\"], \"when\": [{\"control\": \"B\"}], \"note\": \"n\"}]}",
                           "{\"rules\": [{\"params\": [\"A\"], \"when\": [{\"control\": \"B\", \"is\": \"x\", "
                           "\"at_most\": 1}], \"note\": \"n\"}]}"}) {
    std::vector<fxhost::IdleRule> rules;
    std::string err;
    EXPECT_FALSE(fxhost::ParseIdleRules(text, "x.idle.json", &rules, &err)) << text;
    EXPECT_EQ(err.rfind("x.idle.json", 0), 0u) << err;
  }
}

// A render the user cancels stops at once: its part file goes, and the file it was to replace
// stays as it was. Only a running job can be cancelled.
TEST(StudioFiles, CancelledRenderLeavesNothingAndKeepsTheFileItWouldReplace) {
  const std::string dir = qfxtest::FreshOutputDir("host_studio", "cancel");
  std::ofstream(dir + "/kept.mov") << "someone's file";
  auto studio = OwnStudio(dir, {"--input", "synth:dancer", "--size", "320x180", "--frames", "1800"});
  ASSERT_TRUE(studio);
  const int job = RenderUntil(*studio, R"({"output": "kept.mov", "replace": true})", 2);
  ASSERT_FALSE(PartFiles(dir).empty());
  const std::string cancel = "/api/render/" + std::to_string(job) + "/cancel";
  auto r = ClientOf(*studio).Post(cancel.c_str(), "", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 202) << r->body;
  const json status = WaitForJob(*studio, job);
  EXPECT_EQ(status["state"], "cancelled") << status.dump();
  EXPECT_NE(status["message"].get<std::string>().find("cancelled after"), std::string::npos) << status.dump();
  EXPECT_LT(status["done"].get<int>(), 1800);
  EXPECT_TRUE(PartFiles(dir).empty());
  EXPECT_EQ(qfxtest::ReadFileBytes(dir + "/kept.mov"), "someone's file");
  EXPECT_EQ(ClientOf(*studio).Post(cancel.c_str(), "", "application/json")->status, 409);
  EXPECT_EQ(ClientOf(*studio).Post("/api/render/99/cancel", "", "application/json")->status, 404);
  EXPECT_EQ(studio->Stop(), 0);
}

// Play sends the frames no faster than the clip's rate (a 5 fps clip: ten frames take two seconds;
// a machine too slow only makes it longer). A stream started by another page ends this one, whose
// last part says so; one the same page starts in its place says "replaced".
TEST(StudioPlay, PacedToTheClipsRateAndEndedByAnotherPage) {
  const std::string dir = qfxtest::FreshOutputDir("host_studio", "play");
  auto studio = OwnStudio(dir, {"--input", "synth:dancer", "--size", "64x36", "--frames", "100", "--fps", "5"});
  ASSERT_TRUE(studio);
  const auto play = [&](Raw& raw, const std::string& page) {
    return raw.Send("GET /api/play?t=0&page=" + page +
                    " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(studio->Port()) + "\r\n\r\n");
  };
  Raw first(studio->Port());
  ASSERT_TRUE(play(first, "a"));
  std::string got;
  ASSERT_TRUE(first.ReadUntil("X-Frame:", 1, &got));
  const auto t1 = std::chrono::steady_clock::now();
  ASSERT_TRUE(first.ReadUntil("X-Frame:", 11, &got));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
  EXPECT_GE(seconds, 1.0) << "ten frames of a 5 fps clip came in " << seconds << " s";

  Raw same(studio->Port());
  ASSERT_TRUE(play(same, "a"));
  got.clear();
  ASSERT_TRUE(first.ReadUntil("X-End:", 1, &got));
  EXPECT_NE(got.find("X-End: replaced"), std::string::npos) << got.substr(got.find("X-End:"), 40);

  std::string mine;
  ASSERT_TRUE(same.ReadUntil("X-Frame:", 1, &mine));
  Raw other(studio->Port());
  ASSERT_TRUE(play(other, "b"));
  ASSERT_TRUE(same.ReadUntil("X-End:", 1, &mine));
  EXPECT_NE(mine.find("X-End: taken"), std::string::npos) << mine.substr(mine.find("X-End:"), 40);
  std::string theirs;
  EXPECT_TRUE(other.ReadUntil("X-Frame:", 2, &theirs));
  other.Close();
  EXPECT_EQ(studio->Stop(), 0);
}

// Slow clients lock no one out: while 100 connections send their requests a byte a second (each
// one the studio closes is opened again), the page's own requests are answered, and the studio
// closes the slow connections instead of waiting for them.
TEST(StudioServer, SlowClientsLockNoOneOut) {
  const std::string dir = qfxtest::FreshOutputDir("host_studio", "slow_clients");
  auto studio = OwnStudio(dir, {"--input", "synth:dancer", "--size", "64x36", "--frames", "2"});
  ASSERT_TRUE(studio);
  signal(SIGPIPE, SIG_IGN);
  const std::string request = "GET /api/params HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(studio->Port()) +
                              "\r\nX-Padding: " + std::string(400, 'p') + "\r\n\r\n";
  struct Slow {
    std::unique_ptr<Raw> raw;
    size_t sent = 0;
  };
  std::vector<Slow> slow(100);
  std::atomic<int> closed{0};
  const auto open = [&](Slow& s) {
    s.raw = std::make_unique<Raw>(studio->Port());
    s.sent = s.raw->Send(request.substr(0, 1)) ? 1 : 0;
  };
  for (Slow& s : slow) open(s);
  std::atomic<bool> stop{false};
  std::thread drip([&] {
    while (!stop) {
      for (Slow& s : slow) {
        if (s.sent > 0 && s.sent < request.size() - 4 && s.raw->Send(request.substr(s.sent, 1))) {
          ++s.sent;
        } else {
          ++closed;  // answered or closed by the studio (or at its end): a new slow one instead
          open(s);
        }
      }
      for (int i = 0; i < 10 && !stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  struct Join {
    std::atomic<bool>& stop;
    std::thread& t;
    ~Join() {
      stop = true;
      t.join();
    }
  } join{stop, drip};
  // The page's requests, one after another, each answered (a minute each at most, far more than
  // they take).
  for (int i = 0; i < 5; ++i) {
    httplib::Client c("127.0.0.1", studio->Port());
    c.set_connection_timeout(60, 0);
    c.set_read_timeout(60, 0);
    auto r = c.Get("/api/params");
    ASSERT_TRUE(r) << "request " << i << " not answered";
    EXPECT_EQ(r->status, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // The studio closes slow connections: every one of the first hundred, within two minutes.
  for (int i = 0; i < 1200 && closed < 100; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_GE(closed.load(), 100) << "slow connections the studio closed";
}

// "Replace" of a PNG sequence leaves exactly the new sequence: the frames of the earlier one it did
// not write over are removed once the new one is written, and only files of the sequence's name
// pattern. Until then, and when the render does not finish, the earlier frames stay as they were.
TEST(StudioFiles, ReplacingASequenceLeavesExactlyTheNewOne) {
  const std::string dir = qfxtest::FreshOutputDir("host_studio", "replace_sequence");
  const auto frame = [&](int i) {
    char name[32];
    std::snprintf(name, sizeof name, "frames_%04d.png", i);
    return dir + "/" + name;
  };
  for (int i = 0; i < 60; ++i) std::ofstream(frame(i)) << "old " << i;
  // Not of the sequence's pattern: kept.
  const std::vector<std::string> bystanders = {"frames_001.png", "frames_keep.png", "frames_0003.png.bak",
                                               "other_0001.png", "frames.png"};
  for (const std::string& b : bystanders) std::ofstream(dir + "/" + b) << "keep";
  std::ofstream(dir + "/lone_0005.png") << "lone";
  const auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = listing();

  {
    // A render given up (a second interrupt) leaves the earlier sequence whole.
    auto studio = OwnStudio(dir, {"--input", "synth:dancer", "--size", "160x90", "--frames", "120"});
    ASSERT_TRUE(studio);
    // The file that is there is named, not the first the render would write.
    auto lone = ClientOf(*studio).Post("/api/render", R"({"output": "lone.png"})", "application/json");
    ASSERT_TRUE(lone);
    EXPECT_EQ(lone->status, 409);
    EXPECT_NE(lone->body.find("'lone_0005.png' exists"), std::string::npos) << lone->body;
    RenderUntil(*studio, R"({"output": "frames.png", "replace": true})", 2);
    kill(studio->Pid(), SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(studio->Pid(), SIGTERM);
    EXPECT_EQ(studio->Wait(), 143);
    EXPECT_EQ(listing(), before);
    for (int i = 0; i < 60; ++i) EXPECT_EQ(qfxtest::ReadFileBytes(frame(i)), "old " + std::to_string(i)) << i;
  }

  auto studio = OwnStudio(dir, {"--input", "synth:dancer", "--size", "64x36", "--frames", "10"});
  ASSERT_TRUE(studio);
  // Taken by the earlier sequence, though this render writes only 10 of its frames.
  auto asked = ClientOf(*studio).Post("/api/render", R"({"output": "frames.png"})", "application/json");
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->status, 409);
  EXPECT_NE(asked->body.find("'frames_0000.png' (and 59 more of its frames) exists"), std::string::npos) << asked->body;
  auto r = ClientOf(*studio).Post("/api/render", R"({"output": "frames.png", "replace": true})", "application/json");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 202) << r->body;
  const json done = WaitForJob(*studio, json::parse(r->body)["job"]);
  EXPECT_EQ(done["state"], "done") << done.dump();
  EXPECT_NE(done["message"].get<std::string>().find("removed 50 frames"), std::string::npos) << done.dump();
  std::vector<std::string> expected = bystanders;
  expected.push_back("lone_0005.png");
  for (int i = 0; i < 10; ++i) {
    expected.push_back(fs::path(frame(i)).filename().string());
    fxhost::Image img;
    EXPECT_TRUE(fxhost::ReadImageFile(frame(i), &img, nullptr)) << frame(i) << " is not the new frame";
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listing(), expected);
  for (const std::string& b : bystanders) EXPECT_EQ(qfxtest::ReadFileBytes(dir + "/" + b), "keep") << b;

  // A pattern as `render` takes it: its frames, and a replace leaves them alone when it is not theirs.
  auto shot = ClientOf(*studio).Post("/api/render", R"({"output": "shot_%03d.png"})", "application/json");
  ASSERT_TRUE(shot);
  ASSERT_EQ(shot->status, 202) << shot->body;
  const json shots = WaitForJob(*studio, json::parse(shot->body)["job"]);
  EXPECT_EQ(shots["state"], "done") << shots.dump();
  ASSERT_EQ(shots["files"].size(), 10u);
  EXPECT_EQ(shots["files"][0], "shot_000.png");
  EXPECT_EQ(shots["files"][9], "shot_009.png");
  EXPECT_TRUE(fs::exists(dir + "/shot_009.png"));
  EXPECT_EQ(studio->Stop(), 0);
}

}  // namespace
