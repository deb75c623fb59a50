// `fxhost studio`, run as a user runs it, and its API answered over HTTP: the parameter listing,
// pictures that follow the values and are the same for the same time and values, refusals of bad
// values, foreign hosts and origins and names outside the out-dir, a render job to its file, and
// an orderly stop on SIGTERM.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "host/commands/Studio.h"
#include "host/media/Image.h"
#include "host/media/Subprocess.h"

extern char** environ;

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

std::string OutputRoot() { return std::string(QFX_TEST_OUTPUT_DIR) + "/host_studio_" + std::to_string(fxhost::ProcessId()); }

// The studio as a child process: started with its arguments, its first line of output read
// for the address, stopped with SIGTERM.
class StudioProcess {
 public:
  bool Start(const std::vector<std::string>& args, std::string* err) {
    int out[2];
    if (pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> all = {QFX_FXHOST_PATH, "studio"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, QFX_FXHOST_PATH, &actions, nullptr, argv.data(), environ);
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
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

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
};

bool DecodePng(const std::string& body, fxhost::Image* out) {
  const std::string path = OutputRoot() + "/decoded.png";
  fs::create_directories(OutputRoot());
  std::ofstream(path, std::ios::binary) << body;
  return fxhost::ReadImageFile(path, out, nullptr);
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
  EXPECT_NE(r->body.find("<script>"), std::string::npos);
  // Nothing fetched from another site: no absolute URLs in the page.
  EXPECT_EQ(r->body.find("http://"), std::string::npos);
  EXPECT_EQ(r->body.find("https://"), std::string::npos);
  EXPECT_EQ(r->body.find("//cdn"), std::string::npos);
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
  };
  for (const Case& c : cases) {
    auto r = Put(c.path, c.body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.path << " " << c.body;
    EXPECT_NE(r->body.find(c.message), std::string::npos) << r->body;
  }
  // An option by its position; the listing gives it back.
  ASSERT_EQ(Put("/api/params/Material", "4")->status, 204);
  EXPECT_EQ(Params()[17]["value"], 4);
  ASSERT_EQ(Put("/api/params/Material", "0")->status, 204);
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
    httplib::Headers headers = {{"Host", c.host}};
    if (!c.origin.empty()) headers.emplace("Origin", c.origin);
    httplib::Client client = Client();
    auto r = std::string(c.method) == "GET" ? client.Get(c.path.c_str(), headers)
             : std::string(c.method) == "PUT" ? client.Put(c.path.c_str(), headers, "0.8", "application/json")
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
      {R"({"output": "../escape.mp4"})", "plain file name"},
      {R"({"output": "sub/clip.mp4"})", "plain file name"},
      {R"({"output": "sub\\clip.mp4"})", "plain file name"},
      {R"({"output": "/tmp/clip.mp4"})", "plain file name"},
      {R"({"output": ".hidden.mp4"})", "start with '.'"},
      {R"({"output": "clip.txt"})", "must end in"},
      {R"({"output": "clip.mp4", "codec": "prores"})", "h264"},
      {R"({"codec": "h264"})", "expected"},
  };
  for (const Case& c : refused) {
    auto r = Client().Post("/api/render", c.body, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << c.body;
    EXPECT_NE(r->body.find(c.message), std::string::npos) << r->body;
  }
  EXPECT_FALSE(fs::exists(OutputRoot() + "/escape.mp4"));

  // A symbolic link under the name would lead the file out: refused.
  fs::create_directories(OutDir());
  fs::create_symlink(OutputRoot() + "/elsewhere.mp4", OutDir() + "/link.mp4");
  auto link = Client().Post("/api/render", R"({"output": "link.mp4"})", "application/json");
  EXPECT_EQ(link->status, 400);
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

// Last: the studio stops cleanly on SIGTERM.
TEST_F(StudioApiTest, StopsOnSigterm) { EXPECT_EQ(studio_->Stop(), 0); }

TEST(StudioRules, OutputNames) {
  struct Case {
    const char* name;
    bool ok;
  } cases[] = {
      {"clip.mp4", true},   {"Clip Final.MOV", true}, {"frames.png", true}, {"loop.gif", true},
      {"../clip.mp4", false}, {"a/b.mp4", false},     {"a\\b.mp4", false},  {"..mp4", false},
      {"C:clip.mp4", false},  {".clip.mp4", false},   {"", false},          {"clip", false},
      {"clip.exe", false},    {"cl\nip.mp4", false},
  };
  for (const Case& c : cases) {
    std::string err;
    EXPECT_EQ(fxhost::CheckStudioOutputName(c.name, &err), c.ok) << c.name << ": " << err;
  }
}

}  // namespace
