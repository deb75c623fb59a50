// frei0r_bench: frames per second of the frei0r module inside Debian's ffmpeg (-vf frei0r) against
// fxhost on the same clip and settings, at 1280x720.
//
//   ./build/bench/frei0r_bench [--frames N] [--size WxH]
//
// The clip is testsrc2 at 30 fps, made once as H.264. Both sides decode it, run the effect with
// its default settings and encode the result the same way (libx264, preset medium, crf 18,
// yuv420p, as fxhost writes .mp4); the figure is frames / wall-clock seconds of the whole command,
// start-up included. The module's extra work is the upload and the read-back through pixel
// buffers; the goal is at least 0.9 of fxhost's rate.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

double Seconds(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  const int rc = std::system(command.c_str());
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (rc != 0) {
    std::printf("FAIL: %s\n", command.c_str());
    std::exit(1);
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 90;
  std::string size = "1280x720";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--frames") == 0) frames = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "--size") == 0) size = argv[i + 1];
  }
  if (frames < 1) {
    std::printf("usage: %s [--frames N] [--size WxH]\n", argv[0]);
    return 2;
  }
  const std::string dir = std::string(QFX_BENCH_OUTPUT_DIR) + "/frei0r";
  std::filesystem::create_directories(dir);
  const std::string clip = dir + "/clip.mp4";
  const std::string encode = " -c:v libx264 -preset medium -crf 18 -pix_fmt yuv420p ";
  Seconds("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=" + size + ":rate=30 -frames:v " +
          std::to_string(frames) + encode + clip);
  const double viaFfmpeg = Seconds(std::string("FREI0R_PATH=") + QFX_FREI0R_DIR + " ffmpeg -v error -nostdin -y -i " +
                                   clip + " -vf frei0r=filter_name=quarn_tileshear" + encode + dir + "/ffmpeg.mp4");
  const double viaFxhost = Seconds(std::string(QFX_FXHOST_PATH) + " render " + QFX_PLUGIN_PATH + " --input " + clip +
                                   " --output " + dir + "/fxhost.mp4 > /dev/null 2>&1");
  const double a = frames / viaFfmpeg, b = frames / viaFxhost;
  std::printf("frei0r %s default, %d frames: ffmpeg -vf frei0r %.2f fps, fxhost %.2f fps, ratio %.2f (goal >= 0.90)\n",
              size.c_str(), frames, a, b, a / b);
  return 0;
}
