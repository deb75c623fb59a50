// obs_bench: the OBS filter's cost in OBS, against the plug-in's own.
//
// For 640x360 and 1280x720 (or --size WxH), in libobs with its OpenGL renderer (the test host of
// tests/obs, on an Xvfb display of its own), a still picture of the synthetic dancer of that size
// is drawn on OBS's graphics thread, every frame, and the thread's time for it measured (median)
//   - without a filter,
//   - with a pass-through filter of OBS's own kind (its input drawn into a texture and that drawn:
//     the cost of one texture copy and a draw, which every OBS filter pays),
//   - with "Quarn TileShear" at its defaults;
// then plugin_bench gives the plug-in's whole-frame GPU time at the same size and settings (the
// default configuration). Printed per size: the three frame times, the filter's added time, the
// plug-in's whole frame, their ratio, and the filter's overhead beyond the plug-in against the
// pass-through filter's added time. Every size runs in a child process of its own (one libobs per
// process), then plugin_bench, all in one run so the ratios compare like with like. Then, in
// another child, the start of a filter: the first filter's first frame against a second filter's
// (programs are shared per GL context, so the second compiles none), with the program objects each
// start made.
//
// Usage: obs_bench [--frames N] [--size WxH]   (defaults: 60 measured frames after 30 warm-up)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <obs-module.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <util/platform.h>
#include <vector>

#include "host/media/Image.h"
#include "host/media/SynthDancer.h"
#include "tests/obs/ObsHost.h"
#include "tests/obs/Processes.h"

namespace {

constexpr int kWarmup = 30;

struct PassThrough {
  obs_source_t* context = nullptr;
};

obs_source_info PassThroughInfo() {
  obs_source_info info = {};
  info.id = "qfx_bench_pass_through";
  info.type = OBS_SOURCE_TYPE_FILTER;
  info.output_flags = OBS_SOURCE_VIDEO;
  info.get_name = [](void*) -> const char* { return "Pass-through"; };
  info.create = [](obs_data_t*, obs_source_t* context) -> void* {
    auto* p = new PassThrough;
    p->context = context;
    return p;
  };
  info.destroy = [](void* data) { delete static_cast<PassThrough*>(data); };
  info.video_render = [](void* data, gs_effect_t*) {
    auto* p = static_cast<PassThrough*>(data);
    if (!obs_source_process_filter_begin(p->context, GS_RGBA, OBS_NO_DIRECT_RENDERING)) return;
    obs_source_process_filter_end(p->context, obs_get_base_effect(OBS_EFFECT_DEFAULT), 0, 0);
  };
  return info;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1.0 : v[v.size() / 2];
}

// libobs started in this process at w x h with `count` image sources showing the synthetic dancer
// of that size; false, with the reason printed, when it cannot be.
bool StartWithPictures(qfxtest::ObsHost* host, int w, int h, int count, std::vector<obs_source_t*>* sources) {
  fxhost::Image picture = fxhost::SynthDancer(w, h, 0.4);
  fxhost::Unpremultiply(&picture);
  const std::string path = std::string(QFX_BENCH_OUTPUT_DIR) + "/obs_bench_" + std::to_string(w) + ".png";
  std::string err;
  if (!fxhost::WritePngAtomic(path, picture, &err) || !host->Start({"image-source"}, QFX_OBS_MODULE_PATH, w, h, &err)) {
    std::printf("error: %s\n", err.c_str());
    return false;
  }
  for (int i = 0; i < count; ++i) {
    obs_data_t* settings = obs_data_create();
    obs_data_set_string(settings, "file", path.c_str());
    sources->push_back(obs_source_create("image_source", ("picture " + std::to_string(i)).c_str(), settings, nullptr));
    obs_data_release(settings);
  }
  return true;
}

// One size in this process: "obs WxH without W copy C with T" (median ms per frame). Three sources
// show the same picture: one without a filter, one with the pass-through filter, one with Quarn
// TileShear at its defaults. Every frame, on OBS's graphics thread, each is drawn as a scene draws
// it, in turn (the order rotates), and read back, which waits for the GPU: the graphics thread's
// time for that source in that frame. Measuring the three in the same frames keeps the load of a
// shared machine out of their differences.
int MeasureOne(int w, int h, int frames) {
  qfxtest::ObsHost host;
  std::vector<obs_source_t*> sources;
  if (!StartWithPictures(&host, w, h, 3, &sources)) return 1;
  static const obs_source_info passThrough = PassThroughInfo();
  obs_register_source(&passThrough);
  obs_source_t* copy = obs_source_create_private("qfx_bench_pass_through", "copy", nullptr);
  obs_source_filter_add(sources[1], copy);
  obs_source_t* filter = obs_source_create_private("quarn_tileshear_filter", "TileShear", nullptr);
  obs_source_filter_add(sources[2], filter);

  std::vector<double> times[3];
  bool ok = true;
  for (int k = 0; k < kWarmup + frames && ok; ++k) {
    ok = host.RunInFrame([&] {
      for (int j = 0; j < 3; ++j) {
        const int i = (j + k) % 3;
        const uint64_t start = os_gettime_ns();
        host.ReadSource(sources[i], true);
        if (k >= kWarmup) times[i].push_back(static_cast<double>(os_gettime_ns() - start) / 1e6);
      }
    });
  }
  obs_source_filter_remove(sources[1], copy);
  obs_source_filter_remove(sources[2], filter);
  obs_source_release(copy);
  obs_source_release(filter);
  for (obs_source_t* s : sources) obs_source_release(s);
  host.Stop();
  if (!ok) {
    std::printf("error: OBS ran no frame\n");
    return 1;
  }
  std::printf("obs %dx%d without %.3f copy %.3f with %.3f\n", w, h, Median(times[0]), Median(times[1]),
              Median(times[2]));
  return 0;
}

// The start of a filter in this process: "start WxH first F P second S Q running R" (ms, program
// objects). Two sources show the picture, drawn and read back for a few frames before any filter.
// Then Quarn TileShear is added to the first: the graphics thread's time to draw and read the
// source in the frame after (which holds the instance's GL start: its programs compiled, or found
// made, and primed), and the program objects OBS's context gained meanwhile. Then, three times, a
// second filter is added to the other source, with other settings, measured the same way, and
// removed again some frames later: the median of its starts and the most programs one made. Last,
// the median time of the second source's frames once its filter runs, for the frame's own share.
int MeasureStarts(int w, int h) {
  constexpr int kSecondStarts[] = {15, 25, 35}, kSecondRemoved[] = {20, 30}, kFrames = 45;
  qfxtest::ObsHost host;
  std::vector<obs_source_t*> sources;
  if (!StartWithPictures(&host, w, h, 2, &sources)) return 1;
  obs_source_t* filters[2] = {};
  const auto add = [&](int i) {
    obs_data_t* settings = obs_data_create();
    if (i == 1) {
      obs_data_set_string(settings, "Scope", "Full Frame");
      obs_data_set_string(settings, "Material", "Sparks");
    }
    filters[i] = obs_source_create_private("quarn_tileshear_filter", i == 0 ? "first" : "second", settings);
    obs_data_release(settings);
    obs_source_filter_add(sources[i], filters[i]);
  };
  const auto remove = [&](int i) {
    if (filters[i] == nullptr) return;
    obs_source_filter_remove(sources[i], filters[i]);
    obs_source_release(filters[i]);
    filters[i] = nullptr;
  };
  double firstMs = -1.0;
  int firstPrograms = 0, secondPrograms = 0;
  std::vector<double> secondMs, running;
  bool ok = true;
  for (int k = 0; k < kFrames && ok; ++k) {
    const bool firstStarts = k == 5;
    const bool secondStarts =
        std::find(std::begin(kSecondStarts), std::end(kSecondStarts), k) != std::end(kSecondStarts);
    if (firstStarts) add(0);
    if (secondStarts) add(1);
    if (std::find(std::begin(kSecondRemoved), std::end(kSecondRemoved), k) != std::end(kSecondRemoved)) remove(1);
    ok = host.RunInFrame([&] {
      for (int i = 0; i < 2; ++i) {
        const bool starting = i == 0 ? firstStarts : secondStarts;
        const int before = starting ? qfxtest::ProgramObjectCount() : 0;
        const uint64_t t0 = os_gettime_ns();
        host.ReadSource(sources[i], true);
        const double ms = static_cast<double>(os_gettime_ns() - t0) / 1e6;
        const int made = starting ? qfxtest::ProgramObjectCount() - before : 0;
        if (starting && i == 0) {
          firstMs = ms;
          firstPrograms = made;
        } else if (starting) {
          secondMs.push_back(ms);
          secondPrograms = std::max(secondPrograms, made);
        } else if (i == 1 && k > kSecondStarts[2]) {
          running.push_back(ms);
        }
      }
    });
  }
  remove(0);
  remove(1);
  for (obs_source_t* s : sources) obs_source_release(s);
  host.Stop();
  if (!ok) {
    std::printf("error: OBS ran no frame\n");
    return 1;
  }
  std::printf("start %dx%d first %.3f %d second %.3f %d running %.3f\n", w, h, firstMs, firstPrograms, Median(secondMs),
              secondPrograms, Median(running));
  return 0;
}

bool Run(const std::vector<std::string>& args, std::string* out) {
  std::vector<unsigned char> bytes;
  const bool ok = qfxtest::ReadOutput(args, &bytes);
  out->assign(bytes.begin(), bytes.end());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 60;
  std::vector<std::pair<int, int>> sizes = {{640, 360}, {1280, 720}};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    int w = 0, h = 0;
    if (a == "--frames" && i + 1 < argc) {
      frames = std::atoi(argv[++i]);
    } else if ((a == "--size" || a == "--one" || a == "--starts") && i + 1 < argc &&
               std::sscanf(argv[i + 1], "%dx%d", &w, &h) == 2 && w > 0 && h > 0) {
      ++i;
      if (a == "--one") return MeasureOne(w, h, frames > 0 ? frames : 60);
      if (a == "--starts") return MeasureStarts(w, h);
      sizes = {{w, h}};
    } else {
      std::printf("usage: %s [--frames N] [--size WxH]\n", argv[0]);
      return a == "--help" ? 0 : 2;
    }
  }
  if (frames < 30) frames = 30;
  std::printf(
      "OBS graphics-thread time per frame for the source (ms, median of %d frames) against plugin_bench's whole "
      "frame\n\n",
      frames);
  int failures = 0;
  for (const auto& [w, h] : sizes) {
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    std::string obsOut, benchOut;
    const bool obsOk = Run({argv[0], "--frames", std::to_string(frames), "--one", size}, &obsOut);
    double without = 0, withCopy = 0, with = 0;
    int ow = 0, oh = 0;
    const size_t at = obsOut.find("obs ");
    if (!obsOk || at == std::string::npos ||
        std::sscanf(obsOut.c_str() + at, "obs %dx%d without %lf copy %lf with %lf", &ow, &oh, &without, &withCopy,
                    &with) != 5) {
      std::printf("%s: the OBS measurement failed:\n%s\n", size.c_str(), obsOut.c_str());
      ++failures;
      continue;
    }
    const bool benchOk = Run({QFX_PLUGIN_BENCH_PATH, "--size", size, "--only", "default", "--no-switches", "--frames",
                              std::to_string(frames), "--warmup", "30"},
                             &benchOut);
    double whole = 0.0;
    const size_t w2 = benchOut.find("whole frame ");
    if (!benchOk || w2 == std::string::npos || std::sscanf(benchOut.c_str() + w2, "whole frame %lf", &whole) != 1) {
      std::printf("%s: plugin_bench failed:\n%s\n", size.c_str(), benchOut.c_str());
      ++failures;
      continue;
    }
    const double added = with - without, copyAdded = withCopy - without, beyond = added - whole;
    std::printf("%s  OBS frame: without %.3f, pass-through filter %.3f (+%.3f), Quarn TileShear %.3f (+%.3f)\n",
                size.c_str(), without, withCopy, copyAdded, with, added);
    std::printf(
        "%s  plugin_bench whole frame %.3f; filter's added time / plug-in whole frame %.2f; beyond the "
        "plug-in %.3f = %.2f x the pass-through filter's added time\n",
        size.c_str(), whole, whole > 0 ? added / whole : 0.0, beyond, copyAdded > 0 ? beyond / copyAdded : 0.0);
    std::string startOut;
    const bool startOk = Run({argv[0], "--starts", size}, &startOut);
    double first = 0, second = 0, running = 0;
    int firstPrograms = 0, secondPrograms = 0;
    const size_t s2 = startOut.find("start ");
    if (!startOk || s2 == std::string::npos ||
        std::sscanf(startOut.c_str() + s2, "start %dx%d first %lf %d second %lf %d running %lf", &ow, &oh, &first,
                    &firstPrograms, &second, &secondPrograms, &running) != 7) {
      std::printf("%s: the start measurement failed:\n%s\n", size.c_str(), startOut.c_str());
      ++failures;
      continue;
    }
    std::printf(
        "%s  filter start (its first frame): first filter %.1f (%d programs compiled), second filter %.1f "
        "(median of 3; at most %d programs compiled), second/first %.3f; a running frame %.3f\n\n",
        size.c_str(), first, firstPrograms, second, secondPrograms, first > 0 ? second / first : 0.0, running);
  }
  return failures == 0 ? 0 : 1;
}
