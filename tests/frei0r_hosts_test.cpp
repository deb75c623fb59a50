// The frei0r module in hosts we did not write: Debian's ffmpeg and melt (Kdenlive and Shotcut are
// in frei0r_editors_test.cpp). The reference is fxhost rendering the same frames through the FFGL plug-in file.
//
// Time bases, so the comparisons are exact:
// - the clip is testsrc2 at 30 frames per second; ffmpeg's link time base is 1/30, frame k has
//   pts k, and ffmpeg's frei0r filter passes pts * time base * 1000 = k * 1000 / 30: milliseconds.
//   The module sees the call come from libavfilter and divides by 1000: k / 30 s.
// - melt runs at a profile of 30/1 frames per second and passes frame k's position / fps = k / 30 s.
// - fxhost renders frame k at k / --fps = k / 30 s.
// All three read the same RGBA pixels: ffmpeg makes testsrc2's frames as rgba at the source (no
// conversion) both for its own render and for the PNG frames fxhost and melt read.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "frei0r/tools/ModuleLoader.h"
#include "host/loader/PluginLibrary.h"

namespace {

namespace fs = std::filesystem;

const std::string kDir = std::string(QFX_TEST_OUTPUT_DIR) + "/frei0r_hosts";
constexpr int kFrames = 60;  // 2 s at 30 fps
constexpr const char* kClip = "testsrc2=size=320x180:rate=30:duration=2";

// Non-default values, an option among them in lower case. Slider positions whose mapped values
// are exact in float: Rate 0.25 of [0, 8] is 2, Motion_Decay 0.5 of [0, 0.99] is 0.495, Inertia
// 0.5 of [0, 2] is 1.
const char* const kFfmpegParams = "0.8|0.6|0.5|0.25|0.8|0.8|0|0|1|Motion|1|0.6|0.5|0|0.35|1|1|sparks|0.8|0.5|person";
const char* const kFxhostSettings =
    "--set Density=0.8 --set Rate=2 --set Motion_Mode=Motion --set Motion_Decay=0.495 --set Material=Sparks "
    "--set Inertia=1 --set Scope=Person";
const char* const kMeltSettings =
    "Density=0.8 Rate=0.25 Motion_Mode=Motion Motion_Decay=0.5 Material=sparks Inertia=0.5 Scope=person";

// The sanitizer build's module runs in ffmpeg and melt with the sanitizer's runtime preloaded.
std::string HostEnvironment() {
  const std::string preload = QFX_HOST_PRELOAD;
  return preload.empty() ? std::string() : "LD_PRELOAD=" + preload + " ASAN_OPTIONS=detect_leaks=0 ";
}

int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Folder(const char* name) {
  const std::string d = kDir + "/" + name;
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

// fxcompare's exit code: 0 every channel within 1/255, 1 a larger difference. Its report goes to
// `report` in the test's folder.
int Compare(const std::string& a, const std::string& b, const std::string& report) {
  return Shell(std::string(QFX_FXCOMPARE_PATH) + " --tolerance 1 " + a + " " + b + " > " + kDir + "/" + report + " 2>&1");
}

size_t Count(const std::string& dir) {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) n += e.path().extension() == ".png";
  return n;
}

class Frei0rHosts : public testing::Test {
 protected:
  // The clip's frames, and ffmpeg's render through the module: made once for the suite.
  static void SetUpTestSuite() {
    fs::create_directories(kDir);
    const std::string in = Folder("input"), out = Folder("ffmpeg");
    // The input frames need no module: plain ffmpeg.
    inputOk_ = Shell(std::string("ffmpeg -v error -nostdin -y -f lavfi -i ") + kClip +
                   " -pix_fmt rgba -start_number 0 " + in + "/f_%04d.png") == 0;
    ffmpegOk_ = Shell(HostEnvironment() + "FREI0R_PATH=" + QFX_FREI0R_DIR + " ffmpeg -v error -nostdin -y -f lavfi -i " + kClip +
                    " -vf \"format=rgba,frei0r=filter_name=quarn_tileshear:filter_params=" + kFfmpegParams +
                    "\" -pix_fmt rgba -start_number 0 " + out + "/f_%04d.png") == 0;
  }
  static bool inputOk_, ffmpegOk_;
};
bool Frei0rHosts::inputOk_ = false;
bool Frei0rHosts::ffmpegOk_ = false;

TEST_F(Frei0rHosts, FfmpegMatchesFxhost) {
  ASSERT_TRUE(inputOk_ && ffmpegOk_);
  ASSERT_EQ(Count(kDir + "/ffmpeg"), static_cast<size_t>(kFrames));
  const std::string ref = Folder("fxhost");
  ASSERT_EQ(Shell(std::string(QFX_FXHOST_PATH) + " render " + QFX_PLUGIN_PATH + " --input " + kDir +
                "/input/f_%04d.png --fps 30 --output " + ref + "/f_%04d.png " + kFxhostSettings + " > /dev/null 2>&1"),
            0);
  EXPECT_EQ(Compare(kDir + "/ffmpeg", ref, "ffmpeg-fxhost.txt"), 0) << "see " << kDir << "/ffmpeg-fxhost.txt";
  EXPECT_EQ(Compare(kDir + "/ffmpeg", kDir + "/input", "ffmpeg-input.txt"), 1) << "the effect changed nothing";
}

TEST_F(Frei0rHosts, MeltMatchesFfmpegAndChangesThePicture) {
  // With the sanitizer's runtime preloaded, melt hangs on a lock of its own while it loads its
  // modules (in gdk-pixbuf's bindtextdomain), before any frame: the sanitizer build leaves it out.
  if (!std::string(QFX_HOST_PRELOAD).empty()) GTEST_SKIP() << "melt does not run with the sanitizer preloaded";
  ASSERT_TRUE(inputOk_ && ffmpegOk_);
  const std::string out = Folder("melt");
  {
    std::ofstream profile(kDir + "/profile");
    profile << "description=320x180 30p\nwidth=320\nheight=180\nframe_rate_num=30\nframe_rate_den=1\nprogressive=1\n"
               "sample_aspect_num=1\nsample_aspect_den=1\ndisplay_aspect_num=16\ndisplay_aspect_den=9\ncolorspace=709\n";
  }
  ASSERT_EQ(Shell(HostEnvironment() + "FREI0R_PATH=" + QFX_FREI0R_DIR + " melt -silent -profile " + kDir + "/profile " + kDir +
                "/input/f_%04d.png out=" + std::to_string(kFrames - 1) + " -filter frei0r.quarn_tileshear " +
                kMeltSettings + " -consumer avformat:" + out +
                "/f_%04d.png vcodec=png pix_fmt=rgba mlt_image_format=rgba start_number=0 > " + kDir +
                "/melt.log 2>&1"),
            0);
  ASSERT_EQ(Count(out), static_cast<size_t>(kFrames)) << "see " << kDir << "/melt.log";
  EXPECT_EQ(Compare(out, kDir + "/ffmpeg", "melt-ffmpeg.txt"), 0) << "see " << kDir << "/melt-ffmpeg.txt";
  EXPECT_EQ(Compare(out, kDir + "/input", "melt-input.txt"), 1) << "the effect changed nothing";
}

// At some widths (648, 656, 672, 1000, 1008, 7) Debian's ffmpeg 5.1 passes the same time on every
// frame, about -6e17 ms. The module counts each such frame as one frame interval (1/30 s), so
// ffmpeg's render at 656x360 equals melt's at 30 frames per second, which passes k / 30 s.
TEST(Frei0rHostsWidths, Ffmpeg656WideEqualsMelt) {
  if (!std::string(QFX_HOST_PRELOAD).empty()) GTEST_SKIP() << "melt does not run with the sanitizer preloaded";
  const std::string clip = "testsrc2=size=656x360:rate=30:duration=1";
  const std::string in = Folder("w656_input"), ff = Folder("w656_ffmpeg"), mlt = Folder("w656_melt");
  ASSERT_EQ(Shell("ffmpeg -v error -nostdin -y -f lavfi -i " + clip + " -frames:v 10 -pix_fmt rgba -start_number 0 " +
                  in + "/f_%04d.png"),
            0);
  ASSERT_EQ(
      Shell(HostEnvironment() + "FREI0R_PATH=" + QFX_FREI0R_DIR + " ffmpeg -v error -nostdin -y -f lavfi -i " + clip +
            " -frames:v 10 -vf \"format=rgba,frei0r=filter_name=quarn_tileshear:filter_params=" + kFfmpegParams +
            "\" -pix_fmt rgba -start_number 0 " + ff + "/f_%04d.png 2> " + kDir + "/w656_ffmpeg.log"),
      0);
  {
    std::ofstream profile(kDir + "/profile656");
    profile
        << "description=656x360 30p\nwidth=656\nheight=360\nframe_rate_num=30\nframe_rate_den=1\nprogressive=1\n"
           "sample_aspect_num=1\nsample_aspect_den=1\ndisplay_aspect_num=164\ndisplay_aspect_den=90\ncolorspace=709\n";
  }
  ASSERT_EQ(Shell("FREI0R_PATH=" + std::string(QFX_FREI0R_DIR) + " melt -silent -profile " + kDir + "/profile656 " +
                  in + "/f_%04d.png out=9 -filter frei0r.quarn_tileshear " + kMeltSettings + " -consumer avformat:" +
                  mlt + "/f_%04d.png vcodec=png pix_fmt=rgba mlt_image_format=rgba start_number=0 > " + kDir +
                  "/w656_melt.log 2>&1"),
            0);
  ASSERT_EQ(Count(ff), 10u);
  ASSERT_EQ(Count(mlt), 10u);
  EXPECT_EQ(Shell(std::string(QFX_FXCOMPARE_PATH) + " --tolerance 0 " + ff + " " + mlt + " > " + kDir +
                  "/w656-ffmpeg-melt.txt 2>&1"),
            0)
      << "see " << kDir << "/w656-ffmpeg-melt.txt";
}

}  // namespace
