// studio_bench: what a studio picture costs near the end of a long clip against one at its start.
//
// A 60 s 1280x720 H.264 clip (ffmpeg's testsrc2, libx264 defaults; made once under
// bench-data/ in the working folder) is studied at 640x360, as an artist studies their own footage.
// Each round starts `fxhost studio` afresh for each time, so neither picture finds decoded frames
// or an answer kept from before, and times one GET /api/frame.png (its run-in included) from the
// request to the last byte of the answer. Start-up (the plug-in's programs compiling) is not
// timed. The machine is shared and noisy: the figure is the ratio within each round, and the
// median of the rounds.
//
// Usage: studio_bench [--fxhost PATH] [--plugin PATH] [--rounds N] [--late SECONDS]
// (defaults: the built fxhost and plug-in, 3 rounds, 59.5 s). Prints one line per round and
//   studio_bench: picture t=0 A s, t=59.5 B s, ratio B/A R (median of N rounds)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Runs a program to its end; its exit code.
int Run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One studio: started, its port read from its first line, stopped by SIGTERM.
struct Studio {
  pid_t pid = 0;
  int port = 0;

  bool Start(const std::string& fxhost, const std::vector<std::string>& args) {
    int out[2];
    if (pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> all = {fxhost, "studio"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid, fxhost.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string line;
    char c = 0;
    pollfd p{out[0], POLLIN, 0};
    while (rc == 0 && line.find('\n') == std::string::npos && poll(&p, 1, 120000) > 0 && read(out[0], &c, 1) == 1)
      line += c;
    close(out[0]);
    const std::string prefix = "studio: http://127.0.0.1:";
    if (line.rfind(prefix, 0) != 0) return false;
    port = std::atoi(line.c_str() + prefix.size());
    return port > 0;
  }

  ~Studio() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
};

// Seconds for one picture at t from a fresh studio; negative on failure.
double PictureSeconds(const std::string& fxhost, const std::string& plugin, const std::string& clip,
                      const std::string& outDir, double t) {
  Studio studio;
  if (!studio.Start(fxhost, {plugin, "--input", clip, "--size", "640x360", "--port", "0", "--out-dir", outDir})) {
    std::fprintf(stderr, "studio_bench: the studio did not start\n");
    return -1.0;
  }
  httplib::Client client("127.0.0.1", studio.port);
  client.set_read_timeout(600, 0);
  const auto start = std::chrono::steady_clock::now();
  auto r = client.Get(("/api/frame.png?t=" + std::to_string(t)).c_str());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!r || r->status != 200) {
    std::fprintf(stderr, "studio_bench: picture at t=%g failed: %s\n", t, r ? r->body.c_str() : "no answer");
    return -1.0;
  }
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  std::string fxhost = QFX_FXHOST_PATH, plugin = QFX_PLUGIN_PATH;
  int rounds = 3;
  double late = 59.5;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--fxhost")
      fxhost = v;
    else if (a == "--plugin")
      plugin = v;
    else if (a == "--rounds")
      rounds = std::max(1, std::atoi(v.c_str()));
    else if (a == "--late")
      late = std::atof(v.c_str());
    else {
      std::fprintf(stderr, "usage: studio_bench [--fxhost PATH] [--plugin PATH] [--rounds N] [--late SECONDS]\n");
      return 2;
    }
  }
  const std::string data = "bench-data";
  const std::string clip = data + "/clip60_1280x720.mp4";
  fs::create_directories(data + "/out");
  if (!fs::exists(clip)) {
    std::fprintf(stderr, "studio_bench: making %s (once)\n", clip.c_str());
    const std::string temp = clip + ".making.mp4";
    if (Run({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30", "-t", "60",
             "-c:v", "libx264", "-pix_fmt", "yuv420p", temp}) != 0) {
      fs::remove(temp);
      std::fprintf(stderr, "studio_bench: ffmpeg could not make the clip\n");
      return 1;
    }
    fs::rename(temp, clip);
  }
  std::vector<double> ratios, early, lateTimes;
  for (int r = 0; r < rounds; ++r) {
    const double a = PictureSeconds(fxhost, plugin, clip, data + "/out", 0.0);
    const double b = PictureSeconds(fxhost, plugin, clip, data + "/out", late);
    if (a <= 0.0 || b <= 0.0) return 1;
    std::printf("round %d: picture t=0 %.3f s, t=%g %.3f s, ratio %.2f\n", r + 1, a, late, b, b / a);
    early.push_back(a);
    lateTimes.push_back(b);
    ratios.push_back(b / a);
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("studio_bench: picture t=0 %.3f s, t=%g %.3f s, ratio %.2f (median of %d rounds)\n", median(early), late,
              median(lateTimes), median(ratios), rounds);
  return 0;
}
