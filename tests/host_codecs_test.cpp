// Codecs for VJ hosts through the fxhost binary: HAP, HAP Alpha and HAP Q in .mov and VP9 with
// alpha in .webm come out as ffprobe names them, hold the picture, keep transparent pixels
// transparent where the codec has alpha (and composite over black where it has none), read back
// through fxhost with their alpha, and repeat byte for byte. Sizes HAP cannot hold and codecs a
// container does not take are refused with one line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/media/Image.h"
#include "host/media/Subprocess.h"
#include "tests/support/ClipTools.h"
#include "tests/support/RunFxhost.h"

namespace fs = std::filesystem;

namespace {

const std::string kPassthrough = std::string(QFX_TEST_PLUGIN_DIR) + "/passthrough_plugin.so";
constexpr int kW = 64, kH = 48;

// Left half opaque, smooth colour; right half (x >= 32) fully transparent. 32 is a multiple of the
// 4x4 blocks of HAP and of VP9's, so the halves never share a block.
fxhost::Image HalfTransparent() {
  fxhost::Image img;
  img.Resize(kW, kH);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      uint8_t* p = img.Pixel(x, y);
      p[0] = static_cast<uint8_t>(60 + x * 3);
      p[1] = static_cast<uint8_t>(200 - y * 3);
      p[2] = static_cast<uint8_t>(90 + x + y);
      p[3] = x < 32 ? 255 : 0;
    }
  }
  return img;
}

std::string ProbeStream(const std::string& path) {
  std::string out;
  qfxtest::RunTool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name,codec_tag_string",
                               "-of", "csv=p=0", path},
                   &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

struct VjCodec {
  const char* name;
  const char* output;
  const char* codec;   // --codec; empty: the container's default
  const char* stream;  // ffprobe's "codec_name,codec_tag_string"
  bool alpha;
  double meanDiff;     // premultiplied mean difference allowed against the input
};

void PrintTo(const VjCodec& c, std::ostream* os) { *os << c.name; }

// HAP is DXT texture compression, HAP Q its YCoCg form, VP9 lossy at constant quality (measured
// mean differences 0.6 to 0.9 on this picture; ProRes 4444 gives it back exactly).
const VjCodec kVjCodecs[] = {
    {"Hap", "out.mov", "hap", "hap,Hap1", false, 2.0},
    {"HapAlpha", "out.mov", "hap-alpha", "hap,Hap5", true, 2.0},
    {"HapQ", "out.mov", "hap-q", "hap,HapY", false, 2.0},
    {"ProResByDefault", "out.mov", "", "prores,ap4h", true, 0.5},
    {"H264", "out.mp4", "h264", "h264,avc1", false, 2.0},
    {"WebmVp9Alpha", "out.webm", "", "vp9,[0][0][0][0]", true, 2.0},
};

class HostVjCodec : public ::testing::TestWithParam<VjCodec> {};

TEST_P(HostVjCodec, WritesTheCodecWithItsAlphaAndReadsBack) {
  const VjCodec& c = GetParam();
  const std::string dir = qfxtest::FreshOutputDir("host_codecs", c.name);
  const fxhost::Image input = HalfTransparent();
  std::string err;
  ASSERT_TRUE(fxhost::WritePngAtomic(dir + "/in.png", input, &err)) << err;
  auto render = [&](const std::string& out) {
    std::vector<std::string> args = {"render", kPassthrough, "--input", dir + "/in.png", "--frames", "2", "--output", out};
    if (c.codec[0] != '\0') args.insert(args.end(), {"--codec", c.codec});
    EXPECT_EQ(qfxtest::RunFxhost(args, &err, dir), 0) << err;
  };
  const std::string out = dir + "/" + c.output;
  render(out);
  render(dir + "/again/" + c.output);
  EXPECT_EQ(ProbeStream(out), c.stream);
  EXPECT_TRUE(qfxtest::ReadFileBytes(out) == qfxtest::ReadFileBytes(dir + "/again/" + c.output)) << "two identical renders differ";

  // ffmpeg's own VP9 decoder drops the alpha plane; libvpx's keeps it.
  const std::vector<std::string> decoder =
      fs::path(out).extension() == ".webm" ? std::vector<std::string>{"-c:v", "libvpx-vp9"} : std::vector<std::string>{};
  const std::vector<fxhost::Image> frames = qfxtest::DecodeRgba(out, kW, kH, decoder);
  ASSERT_EQ(frames.size(), 2u);
  fxhost::Image expected = input;
  if (!c.alpha) {
    fxhost::Premultiply(&expected);  // over black
    for (size_t i = 3; i < expected.rgba.size(); i += 4) expected.rgba[i] = 255;
  }
  for (const fxhost::Image& f : frames) {
    EXPECT_LE(qfxtest::ComparePremultiplied(f, expected).mean, c.meanDiff);
    int worstTransparent = 0, worstOpaque = 255;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const int a = f.Pixel(x, y)[3];
        if (x < 32) worstOpaque = std::min(worstOpaque, a);
        else worstTransparent = std::max(worstTransparent, c.alpha ? a : 255 - a);
      }
    }
    EXPECT_GE(worstOpaque, 253);
    EXPECT_LE(worstTransparent, 2) << (c.alpha ? "a transparent pixel is not transparent" : "a pixel is not opaque");
  }

  if (!c.alpha) return;
  // fxhost reads its own output back with the alpha.
  ASSERT_EQ(qfxtest::RunFxhost({"render", kPassthrough, "--input", out, "--frames", "1", "--output", dir + "/back.png"}, &err, dir), 0)
      << err;
  fxhost::Image back;
  ASSERT_TRUE(fxhost::ReadImageFile(dir + "/back.png", &back, &err)) << err;
  EXPECT_LE(qfxtest::ComparePremultiplied(back, input).mean, c.meanDiff);
  EXPECT_LE(back.Pixel(48, 24)[3], 2);
  EXPECT_GE(back.Pixel(16, 24)[3], 253);
}

INSTANTIATE_TEST_SUITE_P(Outputs, HostVjCodec, ::testing::ValuesIn(kVjCodecs),
                         [](const ::testing::TestParamInfo<VjCodec>& i) { return std::string(i.param.name); });

// A size HAP cannot hold and a codec the container does not take: one line saying what would
// work, exit code 1, nothing written.
TEST(HostVjCodec, RefusesHapSizesAndCodecsTheContainerDoesNotTake) {
  const std::string dir = qfxtest::FreshOutputDir("host_codecs", "refused");
  struct Case {
    std::string output, codec, size, message;
  } cases[] = {
      {"o.mov", "hap", "318x178",
       "fxhost: HAP needs a width and height in multiples of 4, and 318x178 is not: use --size 320x180\n"},
      {"o.mov", "hap-q", "64x50", "use --size 64x52\n"},
      {"o.mp4", "hap", "64x48", "fxhost: codec 'hap' is not available for .mp4 output (.mp4 takes: h264)\n"},
      {"o.mov", "h265", "64x48", "fxhost: codec 'h265' is not available for .mov output (.mov takes: prores, hap, hap-alpha, hap-q)\n"},
      {"o.webm", "prores", "64x48", "(.webm takes: vp9)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec + " to " + c.output + " at " + c.size);
    std::string err;
    const int rc = qfxtest::RunFxhost({"render", kPassthrough, "--input", "synth:dancer", "--size", c.size, "--frames", "1",
                                       "--codec", c.codec, "--output", dir + "/out/" + c.output},
                                      &err, dir);
    EXPECT_EQ(rc, 1) << c.codec;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_FALSE(fs::exists(dir + "/out")) << c.codec << " left output behind";
  }
}

TEST(HostVjCodec, HelpListsTheCodecs) {
  fxhost::Subprocess p;
  fxhost::Subprocess::Options o;
  o.pipeStdout = true;
  std::string err;
  ASSERT_TRUE(p.Start(QFX_FXHOST_PATH, {"--help"}, o, &err)) << err;
  const std::string help = p.ReadAll();
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_NE(help.find("--codec NAME"), std::string::npos);
  for (const char* codec : {"prores", "hap-alpha", "hap-q", "h264", "vp9"}) EXPECT_NE(help.find(codec), std::string::npos) << codec;
}

}  // namespace
