// `fxhost studio` as a user runs it, each test with a studio of its own (or none): pictures against
// renders (seeking, run-ins), output names, files never overwritten or left behind, renders
// cancelled and interrupted at the terminal, play paced to the clip, and slow clients that lock no
// one out.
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

using qfxtest::ClientOf;
using qfxtest::DecodePng;
using qfxtest::MakeClip;
using qfxtest::OwnStudio;
using qfxtest::Raw;
using qfxtest::StudioProcess;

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
