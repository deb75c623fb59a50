// `fxhost studio`, run as a user runs it, and its API answered over HTTP, one studio for the whole
// suite: the parameter listing, pictures that follow the values and are the same for the same time
// and values, refusals of bad values, foreign hosts and origins and names outside the out-dir, a
// render job to its file, contact sheets, and an orderly stop on SIGTERM. Then what a careless or
// hostile client does to it: bodies too large, duplicate headers, bad text, abandoned and parallel
// requests. The tests that need a studio of their own are in host_studio_jobs_test.cpp.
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
#include "tests/support/StudioChild.h"

extern char** environ;

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

using qfxtest::DecodePng;
using qfxtest::Raw;
using qfxtest::StudioProcess;

std::string OutputRoot() { return std::string(QFX_TEST_OUTPUT_DIR) + "/host_studio_" + std::to_string(fxhost::ProcessId()); }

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

}  // namespace
