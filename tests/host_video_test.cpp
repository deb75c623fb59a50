// Clips through the fxhost binary: ffmpeg's own test sources go in through the passthrough test
// plug-in and come back with their pictures, frame count, frame rate and audio; renders repeat
// byte for byte; bad input stops before the first frame with one line and leaves nothing.
// The tests decode outputs with ffmpeg/ffprobe directly, not through the tool's own reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/media/Image.h"
#include "host/media/Subprocess.h"
#include "host/media/VideoIO.h"
#include "tests/support/RunFxhost.h"

namespace fs = std::filesystem;

namespace {

const std::string kPassthrough = std::string(QFX_TEST_PLUGIN_DIR) + "/passthrough_plugin.so";
constexpr int kW = 64, kH = 48, kFrames = 12;

std::string FreshDir(const std::string& name) {
  const std::string dir = std::string(QFX_TEST_OUTPUT_DIR) + "/host_video/" + name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Runs a tool found on PATH; returns its exit code and, when asked, its standard output.
int Tool(const char* name, const std::vector<std::string>& args, std::string* out = nullptr) {
  fxhost::Subprocess p;
  fxhost::Subprocess::Options o;
  o.pipeStdout = out != nullptr;
  std::string err;
  if (!p.Start(fxhost::FindOnPath(name), args, o, &err)) {
    ADD_FAILURE() << err;
    return -1;
  }
  if (out) *out = p.ReadAll();
  const int rc = p.Wait();
  if (rc != 0) ADD_FAILURE() << name << " failed: " << p.ErrorText();
  return rc;
}

// A test clip: testsrc2 at 64x48, 12 frames at 12 fps (10 at 25 for Matroska), with a sine tone.
// With alpha, the left half is opaque and the right half fully transparent, so premultiplying
// loses nothing and lossless codecs must give the pixels back exactly.
struct ClipSpec {
  const char* file;
  bool alpha;
  std::vector<std::string> codec;  // ffmpeg output arguments
};

std::string MakeClip(const std::string& dir, const ClipSpec& c) {
  const std::string path = dir + "/" + c.file;
  const bool mkv = std::string(c.file).find(".mkv") != std::string::npos;
  const std::string rate = mkv ? "25" : "12";
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-y",
                                   "-f", "lavfi", "-i", "testsrc2=size=64x48:rate=" + rate,
                                   "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000",
                                   "-frames:v", mkv ? "10" : "12", "-t", mkv ? "0.4" : "1"};
  // testsrc2 repeats frames at this size; a turning hue makes every frame different.
  std::string filter = "hue=H=t*6";
  if (c.alpha) filter += ",format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='if(lt(X,32),255,0)'";
  args.insert(args.end(), {"-vf", filter});
  args.insert(args.end(), c.codec.begin(), c.codec.end());
  args.push_back(path);
  EXPECT_EQ(Tool("ffmpeg", args), 0);
  return path;
}

// Every frame of a clip (or of a PNG pattern) as straight RGBA8.
std::vector<fxhost::Image> Decode(const std::string& path) {
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error"};
  // ffmpeg's own VP9 decoder drops the alpha channel; libvpx's keeps it.
  if (fs::path(path).extension() == ".webm") args.insert(args.end(), {"-c:v", "libvpx-vp9"});
  args.insert(args.end(), {"-i", path, "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
  std::string raw;
  Tool("ffmpeg", args, &raw);
  std::vector<fxhost::Image> frames;
  const size_t size = static_cast<size_t>(kW) * kH * 4;
  for (size_t at = 0; at + size <= raw.size(); at += size) {
    frames.emplace_back();
    frames.back().Resize(kW, kH);
    std::copy(raw.begin() + at, raw.begin() + at + size, frames.back().rgba.begin());
  }
  EXPECT_EQ(raw.size() % size, 0u) << path;
  return frames;
}

// "frames rate" of the first video stream, counted by decoding.
std::string VideoStream(const std::string& path) {
  std::string out;
  Tool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                   "stream=nb_read_frames,r_frame_rate", "-of", "default=nw=1:nk=1", path},
       &out);
  std::replace(out.begin(), out.end(), '\n', ' ');
  return out;
}

// The audio packets, unchanged or not ("" when there is no audio).
std::string AudioDigest(const std::string& path) {
  std::string streams;
  Tool("ffprobe", {"-v", "error", "-select_streams", "a", "-show_entries", "stream=index", "-of", "csv", path}, &streams);
  if (streams.empty()) return "";
  std::string md5;
  Tool("ffmpeg", {"-hide_banner", "-loglevel", "error", "-i", path, "-map", "0:a:0", "-c", "copy", "-f", "md5", "-"}, &md5);
  return md5;
}

// Premultiplied pictures compared: the largest and the mean channel difference.
struct Diff {
  int max = 0;
  double mean = 0;
};
Diff Compare(fxhost::Image a, fxhost::Image b) {
  fxhost::Premultiply(&a);
  fxhost::Premultiply(&b);
  Diff d;
  for (size_t i = 0; i < a.rgba.size(); ++i) {
    const int e = std::abs(a.rgba[i] - b.rgba[i]);
    d.max = std::max(d.max, e);
    d.mean += e;
  }
  d.mean /= static_cast<double>(a.rgba.size());
  return d;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) names.push_back(e.path().lexically_relative(dir).string());
  std::sort(names.begin(), names.end());
  return names;
}

const ClipSpec kOpaqueMov = {"opaque.mov", false, {"-c:v", "png", "-pix_fmt", "rgb24", "-c:a", "pcm_s16le"}};
const ClipSpec kAlphaMov = {"alpha.mov", true, {"-c:v", "png", "-pix_fmt", "rgba", "-c:a", "pcm_s16le"}};
const ClipSpec kAacMp4 = {"aac.mp4", false, {"-c:v", "libx264", "-pix_fmt", "yuv444p", "-qp", "0", "-c:a", "aac"}};
const ClipSpec kFfv1Mkv = {"ffv1.mkv", true, {"-c:v", "ffv1", "-pix_fmt", "bgra", "-c:a", "flac"}};
const ClipSpec kVp9Webm = {"vp9.webm", true, {"-c:v", "libvpx-vp9", "-pix_fmt", "yuva420p", "-b:v", "0", "-crf", "20", "-c:a", "libopus"}};

struct RoundTrip {
  const char* name;
  ClipSpec clip;
  const char* output;
  int maxDiff;        // largest premultiplied channel difference allowed (0: lossless)
  double meanDiff;    // mean difference allowed
  bool audioUnchanged;
  bool audioNote;      // the audio had to be re-encoded, and the tool says so
  const char* stream;  // expected "rate frames"
};

// Lossless paths must be exact. ProRes 4444 is 10-bit 4:4:4 with a near-lossless quantiser;
// H.264 at yuv420p halves the chroma of testsrc2's hard colour edges, so only the mean is tight
// (measured about 2 to 4.5 against the right frame, above 14 against its neighbour).
const RoundTrip kRoundTrips[] = {
    {"AlphaMovToPngSequence", kAlphaMov, "out_%02d.png", 0, 0.0, false, false, ""},
    {"FfvMkvCountedPacketsToPngSequence", kFfv1Mkv, "out_%02d.png", 0, 0.0, false, false, ""},
    {"AlphaMovToProResKeepsAlphaAndAudio", kAlphaMov, "out.mov", 3, 0.1, true, false, "12/1 12 "},
    {"OpaqueMovToMp4ReencodesPcmAudio", kOpaqueMov, "out.mp4", 100, 6.0, false, true, "12/1 12 "},
    {"AacMp4ToMp4CopiesAudio", kAacMp4, "out.mp4", 100, 6.0, true, false, "12/1 12 "},
    {"Vp9AlphaWebmToMov", kVp9Webm, "out.mov", 3, 0.1, false, true, "12/1 12 "},
    {"AlphaMovToWebmKeepsAlphaReencodesPcmAudio", kAlphaMov, "out.webm", 100, 6.0, false, true, "12/1 12 "},
};

void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }

class HostVideoRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(HostVideoRoundTrip, PassthroughGivesTheClipBack) {
  const RoundTrip& c = GetParam();
  const std::string dir = FreshDir(c.name);
  const std::string in = MakeClip(dir, c.clip);
  const std::string out = dir + "/" + c.output;
  std::string err;
  ASSERT_EQ(qfxtest::RunFxhost({"render", kPassthrough, "--input", in, "--output", out}, &err, dir), 0) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), c.audioNote ? 2 : 1) << err;
  EXPECT_EQ(err.find("fxhost: note: the input's audio") != std::string::npos, c.audioNote) << err;
  EXPECT_NE(err.find("rendered "), std::string::npos) << err;

  const std::vector<fxhost::Image> expected = Decode(in);
  const std::vector<fxhost::Image> actual = Decode(out);
  ASSERT_EQ(actual.size(), expected.size());
  ASSERT_GE(expected.size(), 10u);
  for (size_t f = 0; f < expected.size(); ++f) {
    const Diff d = Compare(expected[f], actual[f]);
    EXPECT_LE(d.max, c.maxDiff) << "frame " << f;
    EXPECT_LE(d.mean, c.meanDiff) << "frame " << f;
    if (c.clip.alpha && std::string(c.output).find(".mp4") == std::string::npos) {
      // The transparent half stays transparent, the opaque half opaque.
      EXPECT_LE(actual[f].Pixel(kW - 4, kH / 2)[3], 2) << "frame " << f;
      EXPECT_GE(actual[f].Pixel(4, kH / 2)[3], 253) << "frame " << f;
    }
  }
  if (c.stream[0] != '\0') {
    EXPECT_EQ(VideoStream(out), c.stream);
  }
  if (c.audioUnchanged) {
    const std::string audio = AudioDigest(in);
    ASSERT_FALSE(audio.empty());
    EXPECT_EQ(AudioDigest(out), audio);
  }
  if (std::string(c.output).find(".mp4") != std::string::npos) {
    EXPECT_NE(AudioDigest(out), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, HostVideoRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const ::testing::TestParamInfo<RoundTrip>& i) { return std::string(i.param.name); });

// The real effect on the synthetic clip: the same command gives the same bytes in every
// container; another --start moves the effect's clock and gives another picture.
TEST(HostVideo, RendersRepeatExactlyAndStartMovesTheClock) {
  ASSERT_TRUE(fs::exists(QFX_PLUGIN_PATH)) << QFX_PLUGIN_PATH;
  const std::string dir = FreshDir("repeat");
  auto render = [&](const std::string& out, const char* start) {
    std::string err;
    EXPECT_EQ(qfxtest::RunFxhost({"render", QFX_PLUGIN_PATH, "--input", "synth:dancer", "--size", "64x36", "--frames", "2",
                                  "--start", start, "--set", "Volume 3D=0.5", "--output", dir + "/" + out},
                                 &err, dir),
              0)
        << err;
  };
  for (const char* ext : {"mp4", "mov", "png", "gif"}) {
    render(std::string("a/r.") + ext, "0");
    render(std::string("b/r.") + ext, "0");
  }
  for (const char* file : {"r.mp4", "r.mov", "r_0000.png", "r_0001.png", "r.gif"}) {
    const std::string a = ReadFile(dir + "/a/" + file);
    EXPECT_FALSE(a.empty()) << file;
    EXPECT_TRUE(a == ReadFile(dir + "/b/" + file)) << file << " differs between two identical renders";
  }
  render("c/r.png", "7.5");
  for (const char* file : {"r_0000.png", "r_0001.png"}) {
    EXPECT_FALSE(ReadFile(dir + "/a/" + file) == ReadFile(dir + "/c/" + file)) << file << " ignores --start";
  }
}

// A preset sets the passthrough's gain and mode, a later --set overrides the gain.
TEST(HostVideo, PresetThenSetByDisplayNameAndOptionPosition) {
  const std::string dir = FreshDir("preset");
  fxhost::Image white;
  white.Resize(8, 8);
  std::fill(white.rgba.begin(), white.rgba.end(), 255);
  std::string err;
  ASSERT_TRUE(fxhost::WritePngAtomic(dir + "/white.png", white, &err)) << err;
  std::ofstream(dir + "/look.preset") << "# darker\n\nGain = 0.25   # a quarter\nMode=1\n";
  for (const auto& [extra, value] : std::vector<std::pair<std::vector<std::string>, int>>{
           {{}, 64}, {{"--set", "Gain=0.5"}, 128}, {{"--set", "Gain=0.5", "--preset", dir + "/look.preset"}, 64}}) {
    std::vector<std::string> args = {"render", kPassthrough, "--input", dir + "/white.png", "--output", dir + "/o.png",
                                     "--preset", dir + "/look.preset"};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_EQ(qfxtest::RunFxhost(args, &err, dir), 0) << err;
    fxhost::Image out;
    ASSERT_TRUE(fxhost::ReadImageFile(dir + "/o.png", &out, &err)) << err;
    fxhost::Premultiply(&out);
    EXPECT_NEAR(out.Pixel(3, 3)[0], value, 1) << "with " << extra.size() << " extra arguments";
  }
}

// Names that a shell or ffmpeg would read as something else are plain local files.
TEST(HostVideo, FileNamesWithBlanksQuotesDashesAndProtocolsAreLocalFiles) {
  const std::string dir = FreshDir("names");
  const std::string in = MakeClip(dir, kAlphaMov);
  const std::string strangeIn = "-in 'a\" b.mov";
  fs::rename(in, dir + "/" + strangeIn);
  const fs::path cwd = fs::current_path();
  fs::current_path(dir);
  std::string err;
  for (const std::string out : {"-out \"x' y.mov", "concat:a.mp4", "-f.gif", "-%%d.png"}) {
    EXPECT_EQ(qfxtest::RunFxhost({"render", kPassthrough, "--input", strangeIn, "--output", out, "--frames", "2"}, &err, dir), 0)
        << out << ": " << err;
  }
  fs::current_path(cwd);
  EXPECT_EQ(Listing(dir), (std::vector<std::string>{"-%d_0000.png", "-%d_0001.png", "-f.gif", "-in 'a\" b.mov",
                                                    "-out \"x' y.mov", "concat:a.mp4"}));
  EXPECT_EQ(Decode(dir + "/-out \"x' y.mov").size(), 2u);
}

// Every bad input: a one-line message saying what is wrong, a non-zero exit, and no output.
TEST(HostVideo, BadInputStopsBeforeTheFirstFrameAndLeavesNothing) {
  const std::string dir = FreshDir("bad");
  const std::string clip = MakeClip(dir, kOpaqueMov);
  std::ofstream(dir + "/notes.mp4") << "not a video\n";
  std::ofstream(dir + "/a-file") << "x";
  std::ofstream(dir + "/bad.preset") << "Gain=0.5\nMode\n";
  std::ofstream(dir + "/unknown.preset") << "# fine so far\nSpeed=2\n";
  const std::string noFfmpeg = dir + "/empty-path";
  fs::create_directories(noFfmpeg);
  const std::vector<std::string> before = Listing(dir);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--input", dir + "/missing.mp4"}, "input file '" + dir + "/missing.mp4' does not exist"},
      {{"--input", dir + "/notes.mp4"}, "notes.mp4' is not a video or picture file ffmpeg can read"},
      {{"--input", clip, "--set", "Speed=1"}, "unknown parameter 'Speed'"},
      {{"--input", clip, "--set", "Gain=3"}, "'Gain': 3 is outside its range [0, 1]"},
      {{"--input", clip, "--set", "Mode=Third"}, "unknown option 'Third' for parameter 'Mode' (options: 0 'First', 1 'Second')"},
      {{"--input", clip, "--preset", dir + "/bad.preset"}, "bad.preset:2: expected NAME=VALUE"},
      {{"--input", clip, "--preset", dir + "/unknown.preset"}, "unknown.preset:2: unknown parameter 'Speed'"},
      {{"--input", clip, "--frames", "13"}, "--frames 13 is more than the 12 frames"},
      {{"--input", clip, "--output", dir + "/a-file/o.mp4"}, "cannot create output folder"},
      {{"--input", clip, "--output", dir + "/out/o.avi"}, "use a name ending in .mp4, .mov, .webm, .gif or .png"},
      {{"--input", clip}, "ffmpeg not found on PATH; install it with"},
      {{"--input", "synth:dancer", "--size", "8x8"}, "ffmpeg not found on PATH"},
  };
  const char* path = std::getenv("PATH");
  const std::string savedPath = path ? path : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> args = {"render", kPassthrough, "--output", dir + "/out/o.mp4"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const bool hideFfmpeg = c.message.find("ffmpeg not found") != std::string::npos;
    if (hideFfmpeg) fxhost::SetEnv("PATH", noFfmpeg);
    std::string err;
    const int rc = qfxtest::RunFxhost(args, &err, dir);
    if (hideFfmpeg) fxhost::SetEnv("PATH", savedPath);
    EXPECT_EQ(rc, 1) << c.message;
    EXPECT_NE(err.find(c.message), std::string::npos) << "stderr: " << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "one line expected: " << err;
    EXPECT_EQ(Listing(dir), before) << "left behind after: " << c.message;
  }
}

// A writer given up on leaves nothing; one that finished leaves exactly its file.
TEST(HostVideo, WriterRemovesEverythingUnlessFinished) {
  const std::string dir = FreshDir("writer");
  fxhost::Image frame;
  frame.Resize(kW, kH);
  for (const char* name : {"w.mp4", "w.mov", "w.gif", "w.png"}) {
    for (bool finish : {false, true}) {
      fxhost::VideoWriter w;
      fxhost::VideoOutputOptions o;
      o.path = dir + "/" + name;
      o.width = kW;
      o.height = kH;
      o.frames = 2;
      std::string err;
      ASSERT_TRUE(w.Open(o, &err)) << err;
      ASSERT_TRUE(w.Write(frame, &err)) << err;
      ASSERT_TRUE(w.Write(frame, &err)) << err;
      fxhost::Image wrong;
      wrong.Resize(kW, kH + 1);
      EXPECT_FALSE(w.Write(wrong, &err));
      if (!finish) {
        w.Abort();
        EXPECT_TRUE(fs::is_empty(dir)) << name;
        continue;
      }
      ASSERT_TRUE(w.Finish(&err)) << err;
      EXPECT_EQ(w.Files().size(), std::string(name) == "w.png" ? 2u : 1u);
      for (const std::string& f : w.Files()) EXPECT_TRUE(fs::exists(f)) << f;
      EXPECT_EQ(Listing(dir).size(), w.Files().size()) << name;
      fs::remove_all(dir);
      fs::create_directories(dir);
    }
  }
}

// The output type comes from the file name's last extension, whatever its case; messages list the
// types and codecs there are, in one order.
TEST(HostVideo, OutputTypesByExtensionAndTheirMessages) {
  const std::string kTypes = ".mp4, .mov, .webm, .gif or .png";
  struct Case {
    const char* path;
    const char* codec;
    const char* chosen;  // null: refused with `message`
    std::string message;
  } cases[] = {
      {"a.mp4", "", "h264", ""},
      {"dir.mov/Clip Final.MOV", "", "prores", ""},
      {"a.Webm", "", "vp9", ""},
      {"a.gif", "", "gif", ""},
      {"a.PNG", "", "png", ""},
      {"a.mov", "hap-q", "hap-q", ""},
      {"a.MOV", "h264", nullptr,
       "codec 'h264' is not available for .mov output (.mov takes: prores, hap, hap-alpha, hap-q)"},
      {"a.mkv", "", nullptr, "cannot tell the output type of 'a.mkv': use a name ending in " + kTypes},
      {"a.mp4.txt", "", nullptr, "cannot tell the output type of 'a.mp4.txt': use a name ending in " + kTypes},
      {"out/.mp4", "", nullptr, "cannot tell the output type of 'out/.mp4': use a name ending in " + kTypes},
  };
  for (const Case& c : cases) {
    std::string chosen, err;
    const bool ok = fxhost::ChooseCodec(c.path, c.codec, &chosen, &err);
    EXPECT_EQ(ok, c.chosen != nullptr) << c.path << " " << c.codec << ": " << err;
    if (ok && c.chosen != nullptr) {
      EXPECT_EQ(chosen, c.chosen) << c.path;
    }
    if (!ok) {
      EXPECT_EQ(err, c.message) << c.path;
    }
  }
  struct Pattern {
    const char* path;
    bool ok;
  } patterns[] = {
      {"f_%04d.png", true}, {"f_%04d.PNG", true}, {"f.mp4", true}, {"f_%04d.mp4", false}, {"f_%d.gif", false}};
  for (const Pattern& p : patterns) {
    fxhost::FramePattern pattern;
    std::string err;
    EXPECT_EQ(fxhost::ParseOutputPattern(p.path, &pattern, &err), p.ok) << p.path;
    if (!p.ok) {
      EXPECT_EQ(err, "output '" + std::string(p.path) + "': a frame-number pattern is only for .png sequences");
    }
  }
}

// What the lookups take for granted of every row of the table: a lower-case extension (names are
// lowered before they are compared), a default codec, codec names unique over all containers (a
// codec is found by name alone), blocks of at least one pixel (sizes are divided by them), encoder
// options wherever ffmpeg encodes, and a name for the audio wherever audio is re-encoded.
TEST(HostVideo, EveryOutputContainerRowHoldsWhatTheLookupsNeed) {
  std::vector<std::string> names;
  for (const fxhost::OutputContainer& c : fxhost::OutputContainers()) {
    SCOPED_TRACE(c.extension);
    ASSERT_GE(c.extension.size(), 2u);
    EXPECT_EQ(c.extension[0], '.');
    for (char ch : c.extension) EXPECT_FALSE(std::isupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(fxhost::OutputContainerFor("a" + c.extension), &c);
    EXPECT_TRUE(c.mimeType.rfind("video/", 0) == 0 || c.mimeType.rfind("image/", 0) == 0) << c.mimeType;
    ASSERT_FALSE(c.codecs.empty());
    for (const fxhost::OutputCodec& codec : c.codecs) {
      EXPECT_EQ(std::count(names.begin(), names.end(), codec.name), 0) << codec.name;
      names.push_back(codec.name);
      EXPECT_FALSE(codec.label.empty()) << codec.name;
      EXPECT_GE(codec.block, 1) << codec.name;
      EXPECT_EQ(codec.encoder.empty(), c.Sequence()) << codec.name;
      EXPECT_EQ(fxhost::CodecKeepsAlpha(codec.name), codec.keepsAlpha) << codec.name;
    }
    if (c.HoldsAudio()) {
      EXPECT_FALSE(c.audioEncodesAs.empty());
      EXPECT_FALSE(c.audioCodecs.empty());
    } else {
      EXPECT_TRUE(c.audioCodecs.empty() && c.audioBitrate.empty());
    }
  }
}

}  // namespace
