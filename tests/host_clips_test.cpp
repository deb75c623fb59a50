// Clips as players show them: clips made by ffmpeg with a display rotation or mirroring, with
// non-square pixels, with cover art ahead of the video, and with a size change midway are rendered
// through the real plug-in at Mix 0 (the input passed through) and compared with ffmpeg's own
// decode of the shown picture. The frame stream from ffmpeg is checked against the decided size.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "host/media/Image.h"
#include "host/media/InputSource.h"
#include "host/media/Subprocess.h"
#include "host/media/VideoIO.h"
#include "tests/support/ClipTools.h"
#include "tests/support/RunFxhost.h"

namespace fs = std::filesystem;

namespace {

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// --- MP4 boxes, to give a clip what a phone or a tagger writes and ffmpeg 5.1 cannot

uint32_t Be32(const std::string& d, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(d[at])) << 24 | static_cast<uint32_t>(static_cast<uint8_t>(d[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(d[at + 2])) << 8 | static_cast<uint8_t>(d[at + 3]);
}

void PutBe32(std::string* d, size_t at, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) (*d)[at + i] = static_cast<char>(u >> (24 - 8 * i));
}

struct Box {
  size_t at = 0, size = 0;
  std::string type;
};

// The boxes in [begin, end) (32-bit sizes, as ffmpeg writes small files).
std::vector<Box> Boxes(const std::string& d, size_t begin, size_t end) {
  std::vector<Box> out;
  for (size_t at = begin; at + 8 <= end;) {
    const size_t size = Be32(d, at);
    if (size < 8 || at + size > end) break;
    out.push_back(Box{at, size, d.substr(at + 4, 4)});
    at += size;
  }
  return out;
}

Box Child(const std::string& d, const Box& parent, const std::string& type) {
  for (const Box& b : Boxes(d, parent.at + 8, parent.at + parent.size)) {
    if (b.type == type) return b;
  }
  ADD_FAILURE() << "no " << type << " box in " << parent.type;
  return Box{};
}

Box Moov(const std::string& d) {
  for (const Box& b : Boxes(d, 0, d.size())) {
    if (b.type == "moov") return b;
  }
  ADD_FAILURE() << "no moov box";
  return Box{};
}

// Sets the display matrix of the first track: a stored pixel (x, y) is shown at
// (a x + c y, b x + d y), a b c d being -1, 0 or 1 (the translation is left 0; players ignore it).
void SetDisplayMatrix(const std::string& path, int a, int b, int c, int d) {
  std::string data = qfxtest::ReadFileBytes(path);
  const Box tkhd = Child(data, Child(data, Moov(data), "trak"), "tkhd");
  ASSERT_EQ(data[tkhd.at + 8], 0) << "tkhd version 0 expected";
  const size_t matrix = tkhd.at + 8 + 40;  // version/flags, times, ids, reserved, layer, volume
  const int32_t m[9] = {a * 65536, b * 65536, 0, c * 65536, d * 65536, 0, 0, 0, 1 << 30};
  for (int i = 0; i < 9; ++i) PutBe32(&data, matrix + 4 * i, m[i]);
  WriteBytes(path, data);
}

// Puts the user data (where the cover art is) ahead of the tracks, so the demuxer lists the cover
// as stream 0. Box offsets into the media data do not move: only the order inside moov changes.
void MoveUserDataFirst(const std::string& path) {
  std::string data = qfxtest::ReadFileBytes(path);
  const Box moov = Moov(data);
  std::string head, udta, rest;
  for (const Box& b : Boxes(data, moov.at + 8, moov.at + moov.size)) {
    (b.type == "mvhd" ? head : b.type == "udta" ? udta : rest) += data.substr(b.at, b.size);
  }
  ASSERT_FALSE(udta.empty());
  data.replace(moov.at + 8, moov.size - 8, head + udta + rest);
  WriteBytes(path, data);
}

// --- test clips

// testsrc2 with a turning hue (so no two frames are alike), `frames` frames at 12 fps.
void MakeTestClip(const std::string& path, int w, int h, int frames, const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) + ":rate=12",
                                   "-frames:v", std::to_string(frames)};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(path);
  ASSERT_EQ(qfxtest::RunTool("ffmpeg", args), 0);
}

const std::vector<std::string> kH264 = {"-vf", "hue=H=t*6", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-crf", "12"};

std::string RotatedClip(const std::string& dir, int a, int b, int c, int d) {
  const std::string path = dir + "/clip.mp4";
  MakeTestClip(path, 320, 240, 3, kH264);
  SetDisplayMatrix(path, a, b, c, d);
  return path;
}

std::string AnamorphicClip(const std::string& dir) {
  const std::string path = dir + "/clip.mp4";
  MakeTestClip(path, 720, 480, 2, {"-vf", "hue=H=t*6,setsar=32/27", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-crf", "12"});
  return path;
}

std::string CoverArtFirstClip(const std::string& dir) {
  const std::string video = dir + "/video.mp4", cover = dir + "/cover.png", path = dir + "/clip.mp4";
  MakeTestClip(video, 320, 240, 4, kH264);
  qfxtest::RunTool("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=red:size=100x100",
                              "-frames:v", "1", cover});
  qfxtest::RunTool("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-i", cover, "-i", video, "-map", "0", "-map", "1",
                              "-c", "copy", "-disposition:0", "attached_pic", path});
  MoveUserDataFirst(path);
  return path;
}

// Two MPEG-TS pieces joined byte by byte: 320x240, then 160x120 half a second later.
std::string SizeChangeClip(const std::string& dir) {
  const std::string a = dir + "/a.ts", b = dir + "/b.ts", path = dir + "/clip.ts";
  MakeTestClip(a, 320, 240, 3, kH264);
  std::vector<std::string> second = kH264;
  second.insert(second.end(), {"-output_ts_offset", "0.5"});
  MakeTestClip(b, 160, 120, 3, second);
  WriteBytes(path, qfxtest::ReadFileBytes(a) + qfxtest::ReadFileBytes(b));
  return path;
}

struct ShownClip {
  const char* name;
  std::function<std::string(const std::string& dir)> make;
  int width, height;  // the shown size the render must have
  int frames;
  std::vector<std::string> referenceInput, referenceOutput;  // options of ffmpeg's own decode
  const char* note;  // the note fxhost prints; empty: none
  // The stored picture (ffmpeg without its display transform) must differ from the shown one:
  // the comparison can tell a wrong orientation.
  bool orientationMatters;
};

void PrintTo(const ShownClip& c, std::ostream* os) { *os << c.name; }

// ffmpeg's own decode applies the display matrix (its autorotate) and keeps the first size when
// the size changes; the shown size of non-square pixels is asked of ffmpeg with scale=iw*sar:ih.
const ShownClip kShownClips[] = {
    {"Rotate90", [](const std::string& d) { return RotatedClip(d, 0, 1, -1, 0); }, 240, 320, 3, {}, {},
     "is stored 320x240 with a display rotation of 90 degrees clockwise: it is read as shown, at 240x320", true},
    {"Rotate180", [](const std::string& d) { return RotatedClip(d, -1, 0, 0, -1); }, 320, 240, 3, {}, {},
     "is stored 320x240 with a display rotation of 180 degrees clockwise: it is read as shown, at 320x240", true},
    {"Rotate270", [](const std::string& d) { return RotatedClip(d, 0, -1, 1, 0); }, 240, 320, 3, {}, {},
     "is stored 320x240 with a display rotation of 270 degrees clockwise: it is read as shown, at 240x320", true},
    {"Mirrored", [](const std::string& d) { return RotatedClip(d, -1, 0, 0, 1); }, 320, 240, 3, {}, {},
     "is stored 320x240 with a mirrored display: it is read as shown, at 320x240", true},
    {"Transposed", [](const std::string& d) { return RotatedClip(d, 0, 1, 1, 0); }, 240, 320, 3, {}, {},
     "is stored 320x240 with a display rotation of 90 degrees clockwise, mirrored: it is read as shown, at 240x320", true},
    {"PixelAspect32to27", AnamorphicClip, 853, 480, 2, {}, {"-vf", "scale=iw*sar:ih"},
     "is stored 720x480 with pixels 32:27 wide: it is read as shown, at 853x480 with square pixels", false},
    {"CoverArtAheadOfVideo", CoverArtFirstClip, 320, 240, 4, {}, {"-map", "0:1"}, "", false},
    {"SizeChangeMidway", SizeChangeClip, 320, 240, 6, {}, {}, "", false},
};

class HostShownClip : public ::testing::TestWithParam<ShownClip> {};

TEST_P(HostShownClip, RendersAtMixZeroAsFfmpegShowsIt) {
  ASSERT_TRUE(fs::exists(QFX_PLUGIN_PATH)) << QFX_PLUGIN_PATH;
  const ShownClip& c = GetParam();
  const std::string dir = qfxtest::FreshOutputDir("host_clips", c.name);
  const std::string clip = c.make(dir);
  ASSERT_FALSE(HasFailure());
  std::string err;
  ASSERT_EQ(qfxtest::RunFxhost({"render", QFX_PLUGIN_PATH, "--input", clip, "--set", "Mix=0", "--output",
                                dir + "/out/f_%02d.png"},
                               &err, dir),
            0)
      << err;
  if (c.note[0] != '\0') {
    EXPECT_NE(err.find("fxhost: note: '" + clip + "' " + c.note + "\n"), std::string::npos)
        << err;
  } else {
    EXPECT_EQ(err.find("note:"), std::string::npos) << err;
  }

  const std::vector<fxhost::Image> shown = qfxtest::DecodeRgba(clip, c.width, c.height, c.referenceInput, c.referenceOutput);
  ASSERT_EQ(static_cast<int>(shown.size()), c.frames);
  std::vector<fxhost::Image> stored;
  if (c.orientationMatters) {
    stored = qfxtest::DecodeRgba(clip, c.width, c.height, {"-noautorotate"},
                                 {"-vf", "scale=" + std::to_string(c.width) + ":" + std::to_string(c.height)});
  }
  for (int f = 0; f < c.frames; ++f) {
    fxhost::Image out;
    char name[32];
    std::snprintf(name, sizeof name, "/out/f_%02d.png", f);
    ASSERT_TRUE(fxhost::ReadImageFile(dir + name, &out, &err)) << err;
    ASSERT_EQ(out.width, c.width) << "frame " << f;
    ASSERT_EQ(out.height, c.height) << "frame " << f;
    const qfxtest::PictureDiff d = qfxtest::ComparePremultiplied(out, shown[f]);
    EXPECT_LE(d.mean, 6.0) << "frame " << f << " (largest difference " << d.max << ")";
    if (c.orientationMatters) {
      EXPECT_GT(qfxtest::ComparePremultiplied(out, stored[f]).mean, 20.0) << "frame " << f << " looks as stored";
    }
  }
  EXPECT_FALSE(fs::exists(dir + "/out/f_" + std::to_string(c.frames) + ".png"));
}

INSTANTIATE_TEST_SUITE_P(Clips, HostShownClip, ::testing::ValuesIn(kShownClips),
                         [](const ::testing::TestParamInfo<ShownClip>& i) { return std::string(i.param.name); });

// 720x480 at 32:27 is 16:9: the width is the stored width times the pixel aspect to the nearest
// pixel (853.33 -> 853), the height is kept; --size still decides.
TEST(HostShownClip, NonSquarePixelsGiveTheDisplayAspectAndSizeStillOverrides) {
  const std::string dir = qfxtest::FreshOutputDir("host_clips", "aspect");
  const std::string clip = AnamorphicClip(dir);
  fxhost::ClipInfo info;
  std::string err;
  ASSERT_TRUE(fxhost::ProbeClip(clip, &info, &err)) << err;
  EXPECT_EQ(info.storedWidth, 720);
  EXPECT_EQ(info.width, 853);
  EXPECT_EQ(info.height, 480);
  EXPECT_NEAR(static_cast<double>(info.width) / info.height, 16.0 / 9.0, 0.5 / 480);
  fxhost::InputSource input;
  ASSERT_TRUE(input.Open(clip, 320, 180, &err)) << err;
  fxhost::Image frame;
  ASSERT_TRUE(input.Frame(0, 0.0, &frame, &err)) << err;
  EXPECT_EQ(frame.width, 320);
  EXPECT_EQ(frame.height, 180);
}

// `fxfields` reads clips through the same input as `fxhost render`: its effect picture at Mix 0 is the
// shown picture.
TEST(HostShownClip, FieldsReadsTheShownPicture) {
  const std::string dir = qfxtest::FreshOutputDir("host_clips", "fields");
  const std::string clip = RotatedClip(dir, 0, 1, -1, 0);
  std::string err;
  ASSERT_EQ(qfxtest::RunFxfields({"--input", clip, "--size", "240x320", "--frames", "1", "--set", "Mix=0",
                                  "--output-dir", dir + "/fields"},
                                 &err, dir),
            0)
      << err;
  fxhost::Image out;
  ASSERT_TRUE(fxhost::ReadImageFile(dir + "/fields/effect_0000.png", &out, &err)) << err;
  const std::vector<fxhost::Image> shown = qfxtest::DecodeRgba(clip, 240, 320);
  ASSERT_FALSE(shown.empty());
  EXPECT_LE(qfxtest::ComparePremultiplied(out, shown[0]).mean, 6.0);
}

// The frame stream refuses a picture of another size than the decided one, and reads one of the
// right size to its clean end.
TEST(HostShownClip, FrameStreamOfAnotherSizeIsAnError) {
  const std::string ffmpeg = fxhost::FindOnPath("ffmpeg");
  ASSERT_FALSE(ffmpeg.empty());
  const std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-nostdin", "-f", "lavfi", "-i",
                                         "testsrc2=size=320x240:rate=12", "-frames:v", "2", "-f", "image2pipe",
                                         "-c:v", "pam", "-pix_fmt", "rgba", "pipe:1"};
  fxhost::Subprocess::Options o;
  o.pipeStdout = true;
  std::string err;
  fxhost::Image frame;
  bool end = true;
  {
    fxhost::Subprocess child;
    ASSERT_TRUE(child.Start(ffmpeg, args, o, &err)) << err;
    fxhost::PamFrameStream stream(240, 320);
    EXPECT_FALSE(stream.Read(&child, &frame, &end, &err));
    EXPECT_FALSE(end);
    EXPECT_EQ(err, "ffmpeg delivered a 320x240 frame where 240x320 RGBA was decided on");
  }
  fxhost::Subprocess child;
  ASSERT_TRUE(child.Start(ffmpeg, args, o, &err)) << err;
  fxhost::PamFrameStream stream(320, 240);
  const std::vector<fxhost::Image> expected =
      qfxtest::DecodeRgba("testsrc2=size=320x240:rate=12", 320, 240, {"-f", "lavfi"}, {"-frames:v", "2"});
  ASSERT_EQ(expected.size(), 2u);
  for (const fxhost::Image& e : expected) {
    ASSERT_TRUE(stream.Read(&child, &frame, &end, &err)) << err;
    EXPECT_TRUE(frame.rgba == e.rgba);
  }
  EXPECT_FALSE(stream.Read(&child, &frame, &end, &err));
  EXPECT_TRUE(end);
}

}  // namespace
