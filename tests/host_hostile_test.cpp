// Hostile files and arguments through the fxhost binary, signals sent to it while it renders,
// and the temporary files it writes outputs under.
//
// Refusals: every case stops before the first frame with exit code 1 (2 for a bad command-line
// value), one line on stderr, and nothing left behind. Signals: SIGTERM and SIGINT end the ffmpeg
// children and remove the unfinished output; SIGKILL, which fxhost cannot see, still takes its
// ffmpeg children along (their parent-death signal).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/media/Image.h"
#include "host/media/Subprocess.h"
#include "host/media/VideoIO.h"
#include "tests/support/RunFxhost.h"

namespace fs = std::filesystem;

namespace {

const std::string kPassthrough = std::string(QFX_TEST_PLUGIN_DIR) + "/passthrough_plugin.so";

std::string FreshDir(const std::string& name) {
  const std::string dir = std::string(QFX_TEST_OUTPUT_DIR) + "/host_hostile/" + name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// The names under `dir`, read while a render may be renaming and removing its files there: each
// name is taken as listed (fs::relative would look it up, and it may be gone by then), and a
// folder that vanishes ends the reading without an exception.
std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().lexically_relative(dir).string());
  std::sort(names.begin(), names.end());
  return names;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void PutBigEndian(std::vector<uint8_t>* b, uint32_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t Crc32(const uint8_t* p, size_t n) {
  uint32_t c = 0xffffffffu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// A PNG whose header (with a correct CRC) claims width x height, followed by the end chunk and no
// picture data: everything a reader may look at before it decides to decode.
std::vector<uint8_t> PngHeader(uint32_t width, uint32_t height) {
  std::vector<uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  PutBigEndian(&b, 13, 4);
  const size_t chunk = b.size();
  b.insert(b.end(), {'I', 'H', 'D', 'R'});
  PutBigEndian(&b, width, 4);
  PutBigEndian(&b, height, 4);
  b.insert(b.end(), {8, 6, 0, 0, 0});
  PutBigEndian(&b, Crc32(&b[chunk], b.size() - chunk), 4);
  b.insert(b.end(), {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82});
  return b;
}

// A JPEG start: JFIF APP0, a comment, then a baseline frame header claiming width x height.
std::vector<uint8_t> JpegHeader(uint32_t width, uint32_t height) {
  std::vector<uint8_t> b = {0xff, 0xd8, 0xff, 0xe0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
  b.insert(b.end(), {0xff, 0xfe, 0, 6, 'h', 'i', '!', '!'});
  b.insert(b.end(), {0xff, 0xc0, 0, 11, 8});
  PutBigEndian(&b, height, 2);
  PutBigEndian(&b, width, 2);
  b.insert(b.end(), {1, 1, 0x11, 0, 0xff, 0xd9});
  return b;
}

// A complete 1x1 GIF, which a general image decoder would read.
const std::vector<uint8_t> kGif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xff, 0xff, 0xff,
                                   0, 0, 0, 0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0, 0x3b};

// Runs a tool found on PATH to its end.
int Tool(const char* name, const std::vector<std::string>& args) {
  fxhost::Subprocess p;
  std::string err;
  if (!p.Start(fxhost::FindOnPath(name), args, fxhost::Subprocess::Options(), &err)) return -1;
  return p.Wait();
}

// Polls `done` every 20 ms; false when it never held within `limitSeconds` (a guard against a
// hang, not a measurement).
bool Eventually(const std::function<bool()>& done, int limitSeconds = 60) {
  for (int i = 0; i < limitSeconds * 50; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

TEST(HostHostile, RefusedBeforeTheFirstFrameWithOneLineAndNothingLeft) {
  ASSERT_TRUE(fs::exists(kPassthrough)) << kPassthrough;
  const std::string dir = FreshDir("refusals");
  const std::string in = dir + "/in";
  fs::create_directories(in);
  WriteBytes(in + "/gif.png", kGif);
  WriteBytes(in + "/bmp.jpg", {'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0});
  WriteBytes(in + "/empty.png", {});
  WriteBytes(in + "/cut.png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0});
  WriteBytes(in + "/wide.png", PngHeader(20000, 20000));
  WriteBytes(in + "/huge.png", PngHeader(16384, 16384));
  WriteBytes(in + "/tall.png", PngHeader(8192, 8193));  // one row over the pixel budget
  WriteBytes(in + "/wide.jpg", JpegHeader(20000, 8));
  WriteBytes(in + "/noheight.jpg", JpegHeader(64, 0));
  WriteBytes(in + "/seq_0000.png", kGif);
  const std::vector<std::string> before = Listing(dir);
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
  } cases[] = {
      {{"--input", in + "/gif.png"}, 1, "gif.png' is a GIF picture; pictures are read as PNG or JPEG only"},
      {{"--input", in + "/seq_%04d.png"}, 1, "seq_0000.png' is a GIF picture"},
      {{"--input", in + "/bmp.jpg"}, 1, "bmp.jpg' is a BMP picture"},
      {{"--input", in + "/empty.png"}, 1, "empty.png' is not a PNG or JPEG picture"},
      {{"--input", in + "/cut.png"}, 1, "cut.png' is not a readable PNG picture (no picture size in its header)"},
      {{"--input", in + "/wide.png"}, 1, "is a PNG picture of 20000x20000 pixels; each side must be 1..16384"},
      {{"--input", in + "/huge.png"}, 1, "of 16384x16384 pixels, more than the 67108864 (8192x8192)"},
      {{"--input", in + "/tall.png"}, 1, "of 8192x8193 pixels, more than the 67108864"},
      {{"--input", in + "/wide.jpg"}, 1, "is a JPEG picture of 20000x8 pixels; each side must be 1..16384"},
      {{"--input", in + "/noheight.jpg"}, 1, "is a JPEG picture of 64x0 pixels"},
      {{"--input", "synth:dancer", "--fps", "0"}, 2, "--fps must be above 0"},
      {{"--input", "synth:dancer", "--fps", "-1"}, 2, "--fps must be above 0"},
      {{"--input", "synth:dancer", "--fps", "3e9"}, 2, "and at most 1000"},
      {{"--input", "synth:dancer", "--fps", "1000.5"}, 2, "and at most 1000"},
      {{"--input", "synth:dancer", "--fps", "1e-9"}, 2, "--fps must be above 0 (at least 1e-06)"},
      {{"--input", "synth:dancer", "--fps", "nan"}, 2, "--fps: 'nan' is not a finite number"},
      {{"--input", "synth:dancer", "--fps", "1e-400"}, 2, "--fps: '1e-400' is out of range: too close to 0 (underflow)"},
      {{"--input", "synth:dancer", "--bpm", "1e400"}, 2, "--bpm: '1e400' is out of range: too large"},
      {{"--input", "synth:dancer", "--output", dir + "/out/nul.mov"}, 1, "'nul.mov' names a device on Windows"},
      {{"--input", "synth:dancer", "--output", dir + "/out/Com%d.png"}, 1, "gives 'Com1.png', which names a device"},
      {{"--input", "synth:dancer", "--frames", "20000", "--size", "1920x1080", "--output", dir + "/out/o.gif"},
       1,
       "a GIF of 20000 frames at 1920x1080 needs 154.5 GB while its palette is made from the whole clip (at most 2 "
       "GB, 258 frames at this size): write .mp4 or .mov instead"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> args = {"render", kPassthrough, "--size", "16x16", "--output", dir + "/out/o.png"};
    args.insert(args.end(), c.args.begin(), c.args.end());  // a later --size or --output wins
    std::string err;
    EXPECT_EQ(qfxtest::RunFxhost(args, &err, dir + "/scratch"), c.code) << c.message << "\n" << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << "stderr: " << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "one line expected: " << err;
    fs::remove_all(dir + "/scratch");
    EXPECT_EQ(Listing(dir), before) << "left behind after: " << c.message;
  }
}

// The limits themselves are taken: a JPEG (with segments before its frame header) decodes to its
// own size and colour, and 1000 fps renders.
TEST(HostHostile, LimitsThemselvesAreAccepted) {
  ASSERT_TRUE(fs::exists(kPassthrough)) << kPassthrough;
  const std::string dir = FreshDir("limits");
  ASSERT_EQ(Tool("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            "color=c=0x2060c0:size=24x16", "-frames:v", "1", "-q:v", "2", dir + "/in.jpg"}),
            0);
  std::string err;
  ASSERT_EQ(qfxtest::RunFxhost({"render", kPassthrough, "--input", dir + "/in.jpg", "--output", dir + "/o.png"}, &err, dir),
            0)
      << err;
  fxhost::Image out;
  ASSERT_TRUE(fxhost::ReadImageFile(dir + "/o.png", &out, &err)) << err;
  ASSERT_EQ(out.width, 24);
  ASSERT_EQ(out.height, 16);
  const uint8_t* p = out.Pixel(12, 8);
  EXPECT_NEAR(p[0], 0x20, 6);
  EXPECT_NEAR(p[1], 0x60, 6);
  EXPECT_NEAR(p[2], 0xc0, 6);
  EXPECT_EQ(p[3], 255);
  EXPECT_EQ(qfxtest::RunFxhost({"render", kPassthrough, "--input", "synth:dancer", "--size", "8x8", "--frames", "2",
                                "--fps", "1000", "--output", dir + "/fast.png"},
                               &err, dir),
            0)
      << err;
}

// A render of a long clip, stopped once both ffmpeg children (decoder and encoder, or the decoder
// alone for PNG frames) run and the output's temporary file exists.
struct LongRender {
  std::string dir, out;
  qfxtest::FxhostRun run;
  std::vector<pid_t> ffmpeg;
};

LongRender StartLongRender(const std::string& name, const std::string& output, size_t children) {
  LongRender r;
  r.dir = FreshDir(name);
  r.out = r.dir + "/out";
  const std::string clip = r.dir + "/long.mp4";
  EXPECT_EQ(Tool("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            "testsrc2=size=32x32:rate=30", "-frames:v", "20000", "-c:v", "libx264", "-preset",
                            "ultrafast", "-g", "1000", clip}),
            0);
  r.run = qfxtest::StartFxhost({"render", kPassthrough, "--input", clip, "--size", "64x64", "--output", r.out + "/" + output},
                               r.dir + "/scratch");
  EXPECT_GT(r.run.pid, 0);
  const bool running = Eventually([&] {
    r.ffmpeg.clear();
    for (pid_t c : qfxtest::ChildrenOf(r.run.pid)) {
      if (qfxtest::ProcessName(c) == "ffmpeg" && qfxtest::ProcessRuns(c)) r.ffmpeg.push_back(c);
    }
    const std::vector<std::string> files = Listing(r.out);
    const bool temp = std::any_of(files.begin(), files.end(), [](const std::string& f) { return f.find(".part-") != std::string::npos; });
    return r.ffmpeg.size() == children && temp;
  });
  EXPECT_TRUE(running) << "the render never got going with " << children << " ffmpeg children";
  return r;
}

TEST(HostInterrupt, SigtermAndSigintEndFfmpegAndRemoveTheUnfinishedOutput) {
  ASSERT_TRUE(fs::exists(kPassthrough)) << kPassthrough;
  struct Case {
    int signal;
    const char* output;
    size_t children;
    int code;
    const char* message;
  } cases[] = {
      {SIGTERM, "o.mp4", 2, 143, "fxhost: stopped by SIGTERM; the output was removed\n"},
      {SIGINT, "f_%04d.png", 1, 130, "fxhost: stopped by SIGINT; the output was removed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "signal " << c.signal << ", output " << c.output);
    LongRender r = StartLongRender(std::string("signal_") + std::to_string(c.signal), c.output, c.children);
    ASSERT_GT(r.run.pid, 0);
    ASSERT_EQ(r.ffmpeg.size(), c.children);
    ASSERT_EQ(::kill(r.run.pid, c.signal), 0);
    std::string err;
    EXPECT_EQ(qfxtest::WaitFxhost(r.run, &err), c.code) << err;
    EXPECT_EQ(err, c.message);
    for (pid_t p : r.ffmpeg) EXPECT_FALSE(qfxtest::ProcessRuns(p)) << "ffmpeg " << p << " outlived fxhost";
    EXPECT_EQ(Listing(r.out), std::vector<std::string>{}) << c.output;
  }
}

// A killed fxhost closes its pipes as it dies, so its encoder would see the end of its input and
// finish on its own: only a child ended by a signal shows the parent-death signal at work. This
// process becomes the children's reaper so that it can see how they ended.
TEST(HostInterrupt, KilledHostTakesItsFfmpegChildrenAlong) {
  ASSERT_TRUE(fs::exists(kPassthrough)) << kPassthrough;
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  LongRender r = StartLongRender("sigkill", "o.mov", 2);
  ASSERT_GT(r.run.pid, 0);
  ASSERT_EQ(r.ffmpeg.size(), 2u);
  ASSERT_EQ(::kill(r.run.pid, SIGKILL), 0);
  EXPECT_EQ(qfxtest::WaitFxhost(r.run, nullptr), 128 + SIGKILL);
  for (pid_t p : r.ffmpeg) {
    int status = 0;
    ASSERT_EQ(::waitpid(p, &status, 0), p) << "ffmpeg " << p << " was not handed to this process";
    EXPECT_TRUE(WIFSIGNALED(status)) << "ffmpeg " << p << " outlived a killed fxhost and ended by itself";
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// The exclusive file a temporary output starts as: never an existing name, never through a link
// (a dangling one would otherwise create its target).
TEST(HostTempFiles, NewFileNeverOpensAnExistingNameOrFollowsALink) {
  const std::string dir = FreshDir("newfile");
  std::ofstream(dir + "/victim") << "keep";
  std::ofstream(dir + "/existing") << "keep";
  fs::create_symlink(dir + "/victim", dir + "/link");
  fs::create_symlink(dir + "/created-by-link", dir + "/dangling");
  fs::create_directories(dir + "/folder");
  const std::vector<std::string> before = Listing(dir);
  for (const char* name : {"existing", "link", "dangling", "folder"}) {
    fxhost::NewFile f;
    bool exists = false;
    std::string err;
    EXPECT_FALSE(f.Open(dir + "/" + name, &exists, &err)) << name;
    EXPECT_TRUE(exists) << name << ": " << err;
    EXPECT_FALSE(f.Write("x", 1)) << name;
  }
  EXPECT_EQ(Listing(dir), before);
  for (const char* name : {"victim", "existing"}) {
    std::string text;
    std::getline(std::ifstream(dir + "/" + name), text);
    EXPECT_EQ(text, "keep") << name;
  }
  fxhost::NewFile fresh;
  bool exists = true;
  std::string err;
  ASSERT_TRUE(fresh.Open(dir + "/fresh", &exists, &err)) << err;
  EXPECT_FALSE(exists);
  EXPECT_TRUE(fresh.Write("ok", 2));
  EXPECT_TRUE(fresh.Close());
  EXPECT_EQ(fs::file_size(dir + "/fresh"), 2u);
}

// Temporary outputs get names nobody can guess: next to the output, 16 random characters, never
// the same twice, not derived from the process id; links planted under the names the host once
// used (output + ".part" + process id) are left alone.
TEST(HostTempFiles, TemporaryNamesAreUnpredictableAndPlantedLinksStayUnfollowed) {
  const std::string dir = FreshDir("names");
  std::ofstream(dir + "/victim") << "keep";
  const std::string pid = std::to_string(fxhost::ProcessId());
  for (const char* name : {"o.mp4", "o_0.png", "o_1.png", "p.png"}) {
    fs::create_symlink(dir + "/victim", dir + "/" + name + ".part" + pid);
    fs::create_symlink(dir + "/victim", dir + "/" + name + ".part" + pid + ".part" + pid);
  }
  const std::regex pattern(R"((o\.mp4|o_[01]\.png|p\.png)\.part-[a-z2-7]{16})");
  std::set<std::string> temps;
  fxhost::Image frame;
  frame.Resize(8, 8);
  // Two writers of one output at once, then a PNG sequence, each seen before it finishes.
  std::vector<std::unique_ptr<fxhost::VideoWriter>> writers;
  for (const char* out : {"o.mp4", "o.mp4", "o_%d.png"}) {
    fxhost::VideoOutputOptions o;
    o.path = dir + "/" + out;
    o.width = o.height = 8;
    o.frames = 2;
    std::string err;
    writers.push_back(std::make_unique<fxhost::VideoWriter>());
    ASSERT_TRUE(writers.back()->Open(o, &err)) << err;
    ASSERT_TRUE(writers.back()->Write(frame, &err)) << err;
    ASSERT_TRUE(writers.back()->Write(frame, &err)) << err;
  }
  std::string temp, err;
  ASSERT_TRUE(fxhost::WritePngTemporary(dir + "/p.png", frame, &temp, &err)) << err;
  for (const std::string& f : Listing(dir)) {
    if (f.find(".part-") == std::string::npos) continue;
    EXPECT_TRUE(std::regex_match(f, pattern)) << f;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir + "/" + f))) << f;
    temps.insert(f);
  }
  EXPECT_EQ(temps.size(), 5u);  // 2 containers, 2 frames, 1 picture
  for (auto& w : writers) ASSERT_TRUE(w->Finish(&err)) << err;
  fs::rename(temp, dir + "/p.png");
  std::string text;
  std::getline(std::ifstream(dir + "/victim"), text);
  EXPECT_EQ(text, "keep");
  for (const char* name : {"o.mp4", "o_0.png", "o_1.png", "p.png"}) {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir + "/" + name))) << name;
    EXPECT_TRUE(fs::is_symlink(dir + "/" + name + ".part" + pid)) << name;
  }
  std::set<std::string> suffixes;
  for (int i = 0; i < 1000; ++i) suffixes.insert(fxhost::RandomSuffix(16));
  EXPECT_EQ(suffixes.size(), 1000u);
}

}  // namespace
