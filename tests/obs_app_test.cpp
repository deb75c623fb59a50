// The OBS module in the real application: Debian's `obs` on an Xvfb display of its own, with a
// private HOME and configuration, the module in the user plugin folder and a scene collection whose
// picture carries the filter, records a few seconds (--startrecording) and is stopped with SIGINT.
// OBS records unfiltered when a filter id is unknown (it only logs "Source ID ... not found"), so
// the recording's pixels are checked: the effect is applied and it animates on a still picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "host/media/Image.h"
#include "host/media/SynthDancer.h"
#include "tests/obs/Processes.h"

namespace {

namespace fs = std::filesystem;
// A small canvas at 10 fps: the software renderer keeps up even on a loaded machine.
constexpr int kWidth = 160, kHeight = 90;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// An opaque picture: the synthetic dancer over a colour gradient, straight alpha 255.
fxhost::Image Picture() {
  fxhost::Image dancer = fxhost::SynthDancer(kWidth, kHeight, 0.4);
  fxhost::Image out;
  out.Resize(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const uint8_t* d = dancer.Pixel(x, y);  // premultiplied
      uint8_t* o = out.Pixel(x, y);
      const int back[3] = {40 + 160 * x / kWidth, 60 + 120 * y / kHeight, 200 - 150 * x / kWidth};
      for (int c = 0; c < 3; ++c) o[c] = static_cast<uint8_t>(d[c] + back[c] * (255 - d[3]) / 255);
      o[3] = 255;
    }
  }
  return out;
}

// The whole log of the run (OBS writes one file per start under its config folder).
std::string ObsLog(const fs::path& config) {
  std::string text;
  if (!fs::exists(config / "logs")) return text;
  for (const auto& entry : fs::directory_iterator(config / "logs")) text += ReadText(entry.path());
  return text;
}

double MeanDifference(const unsigned char* a, const unsigned char* b, size_t bytes) {
  double sum = 0.0;
  for (size_t i = 0; i < bytes; ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / static_cast<double>(bytes);
}

TEST(ObsApplication, RecordsTheFilteredPicture) {
  const fs::path dir = fs::path(QFX_TEST_OUTPUT_DIR) / "obs_app";
  fs::remove_all(dir);  // this test's own folder, made afresh
  const fs::path home = dir / "home";
  const fs::path config = home / ".config" / "obs-studio";
  const fs::path recordings = dir / "recordings";
  fs::create_directories(recordings);

  // The module where a user installs it.
  const fs::path pluginDir = config / "plugins" / "quarn-tileshear";
  fs::create_directories(pluginDir / "bin" / "64bit");
  fs::create_directories(pluginDir / "data");
  fs::copy_file(QFX_OBS_MODULE_PATH, pluginDir / "bin" / "64bit" / "quarn-tileshear.so");

  const fxhost::Image picture = Picture();
  std::string err;
  const fs::path picturePath = dir / "picture.png";
  ASSERT_TRUE(fxhost::WritePngAtomic(picturePath.string(), picture, &err)) << err;

  WriteText(config / "global.ini",
            "[General]\nFirstRun=true\nConfirmOnExit=false\n"
            "[Basic]\nProfile=Test\nProfileDir=Test\nSceneCollection=Test\nSceneCollectionFile=Test\n");
  WriteText(config / "basic" / "profiles" / "Test" / "basic.ini",
            "[General]\nName=Test\n"
            "[Video]\nBaseCX=160\nBaseCY=90\nOutputCX=160\nOutputCY=90\nFPSType=0\nFPSCommon=10\n"
            "[Output]\nMode=Simple\n"
            "[SimpleOutput]\nFilePath=" +
                recordings.string() + "\nRecFormat=mkv\nRecQuality=Small\nRecEncoder=x264\n");
  WriteText(config / "basic" / "scenes" / "Test.json", R"({
  "name": "Test", "current_scene": "Scene", "current_program_scene": "Scene",
  "scene_order": [{"name": "Scene"}],
  "sources": [
    {"id": "scene", "versioned_id": "scene", "name": "Scene",
     "settings": {"id_counter": 1, "items": [{"name": "Picture", "id": 1, "visible": true, "locked": false,
       "pos": {"x": 0, "y": 0}, "scale": {"x": 1, "y": 1}, "rot": 0, "align": 5, "bounds_type": 0}]}},
    {"id": "image_source", "versioned_id": "image_source", "name": "Picture",
     "settings": {"file": ")" + picturePath.string() + R"("},
     "filters": [{"id": "quarn_tileshear_filter", "versioned_id": "quarn_tileshear_filter",
                  "name": "Quarn TileShear", "enabled": true,
                  "settings": {"Density": 0.8, "Lines": 0.8, "Luma_Key": 0.3, "Mask_Source": "Luma Key"}}]}
  ]
})");

  std::string display;
  const pid_t xvfb = qfxtest::StartXvfb(&display, &err);
  ASSERT_GT(xvfb, 0) << err;
  const std::string obsOut = (dir / "obs-output.txt").string();
  std::vector<std::pair<std::string, std::string>> env = {{"HOME", home.string()},
                                                          {"DISPLAY", display},
                                                          {"XDG_CONFIG_HOME", (home / ".config").string()},
                                                          {"QT_QPA_PLATFORM", "xcb"}};
  if (std::string(QFX_OBS_PRELOAD).size() > 0) {
    env.emplace_back("LD_PRELOAD", QFX_OBS_PRELOAD);
    env.emplace_back("ASAN_OPTIONS", "detect_leaks=0");
  }
  const pid_t obs = qfxtest::Spawn(
      {"obs", "--multi", "--collection", "Test", "--profile", "Test", "--scene", "Scene", "--startrecording"}, env,
      obsOut);
  ASSERT_GT(obs, 0);

  // Until the recording has started (OBS's start-up on a software renderer takes a while), then a
  // few seconds of it.
  bool recording = false;
  int status = -1;
  for (int i = 0; i < 1200 && !recording; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    recording = ObsLog(config).find("==== Recording Start") != std::string::npos;
    status = qfxtest::WaitFor(obs, 0.0);
    if (status != -1) break;
  }
  if (recording) std::this_thread::sleep_for(std::chrono::seconds(5));
  if (status == -1) {
    kill(obs, SIGINT);
    status = qfxtest::WaitFor(obs, 120.0);
    if (status == -1) qfxtest::Stop(obs);
  }
  qfxtest::Stop(xvfb);
  const std::string log = ObsLog(config);
  ASSERT_TRUE(recording) << "OBS never started recording; its log:\n" << log << ReadText(obsOut);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "OBS did not end cleanly on SIGINT (" << status << ")";
  EXPECT_NE(log.find("[Quarn TileShear] module 1.0 loaded"), std::string::npos) << log;
  EXPECT_NE(log.find("- filter: 'Quarn TileShear' (quarn_tileshear_filter)"), std::string::npos) << log;
  EXPECT_EQ(log.find("not found"), std::string::npos) << log;
  EXPECT_NE(log.find("stopped"), std::string::npos) << "the recording was not ended by OBS:\n" << log;

  // The recording, decoded to RGB.
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(recordings)) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  std::vector<unsigned char> rgb;
  ASSERT_TRUE(qfxtest::ReadOutput(
      {"ffmpeg", "-v", "error", "-i", files[0].string(), "-f", "rawvideo", "-pix_fmt", "rgb24", "-"}, &rgb));
  const size_t frameBytes = static_cast<size_t>(kWidth) * kHeight * 3;
  const size_t frames = rgb.size() / frameBytes;
  ASSERT_GE(frames, 20u) << "a recording of " << frames << " frames";
  std::vector<unsigned char> plain(frameBytes);
  for (int i = 0; i < kWidth * kHeight; ++i)
    for (int c = 0; c < 3; ++c) plain[i * 3 + c] = picture.rgba[i * 4 + c];

  // Every frame of the second half is far from the picture (which the encoder keeps within a few
  // levels), and the picture keeps changing on the still input: the effect is there and runs. OBS
  // repeats a frame when rendering lags (a loaded machine), so changes are counted between
  // consecutive frames rather than asked of every pair.
  int changes = 0, unfiltered = 0;
  double least = 1e9;
  for (size_t k = 1; k < frames; ++k) {
    const unsigned char* f = &rgb[k * frameBytes];
    if (MeanDifference(f, f - frameBytes, frameBytes) > 2.0) ++changes;
    if (k < frames / 2) continue;
    const double fromPicture = MeanDifference(f, plain.data(), frameBytes);
    least = std::min(least, fromPicture);
    if (fromPicture <= 20.0) ++unfiltered;
  }
  std::printf(
      "%zu frames recorded; second half: mean difference from the picture at least %.1f levels; %d frames differ "
      "from the one before\n",
      frames, least, changes);
  EXPECT_EQ(unfiltered, 0) << "frames of the second half that look like the unfiltered picture (mean difference "
                           << least << " levels)";
  EXPECT_GE(changes, 3) << "the recorded picture hardly changes: the effect does not animate";
}

}  // namespace
