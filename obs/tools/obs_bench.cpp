// obs_bench: the OBS filter's cost in OBS, against the plug-in's own.
//
// For 640x360 and 1280x720 (or --size WxH), in libobs with its OpenGL renderer (the test host of
// tests/obs, on an Xvfb display of its own): a still picture of the synthetic dancer, of that size,
// is the output channel's scene at a canvas of the same size, and OBS's graphics-thread frame time
// (obs_get_average_frame_time_ns, sampled every frame and averaged) is measured
//   - without a filter,
//   - with a pass-through filter of OBS's own kind (its input drawn into a texture and that drawn:
//     the cost of one texture copy and a draw, which every OBS filter pays),
//   - with "Quarn TileShear" at its defaults;
// then plugin_bench gives the plug-in's whole-frame GPU time at the same size and settings (the
// default configuration). Printed per size: the three frame times, the filter's added time, the
// plug-in's whole frame, their ratio, and the filter's overhead beyond the plug-in against the
// pass-through filter's added time. Every size runs in a child process of its own (one libobs per
// process), then plugin_bench, all in one run so the ratios compare like with like.
//
// Usage: obs_bench [--frames N] [--size WxH]   (defaults: 90 measured frames after 60 warm-up)
#include <obs-module.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/media/Image.h"
#include "host/media/SynthDancer.h"
#include "tests/obs/ObsHost.h"
#include "tests/obs/Processes.h"

namespace {

constexpr int kWarmup = 60;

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

// The mean of OBS's average frame time over `frames` frames after `warmup` frames, in ms.
double FrameTime(qfxtest::ObsHost& host, int warmup, int frames) {
  for (int i = 0; i < warmup; ++i)
    if (!host.RunInFrame([] {})) return -1.0;
  double sum = 0.0;
  for (int i = 0; i < frames; ++i) {
    uint64_t ns = 0;
    if (!host.RunInFrame([&] { ns = obs_get_average_frame_time_ns(); })) return -1.0;
    sum += static_cast<double>(ns) / 1e6;
  }
  return sum / frames;
}

// One size in this process: "obs WxH without W copy C with T".
int MeasureOne(int w, int h, int frames) {
  fxhost::Image picture = fxhost::SynthDancer(w, h, 0.4);
  fxhost::Unpremultiply(&picture);
  const std::string path = std::string(QFX_BENCH_OUTPUT_DIR) + "/obs_bench_" + std::to_string(w) + ".png";
  std::string err;
  if (!fxhost::WritePngAtomic(path, picture, &err)) {
    std::printf("error: %s\n", err.c_str());
    return 1;
  }
  qfxtest::ObsHost host;
  if (!host.Start({"image-source"}, QFX_OBS_MODULE_PATH, w, h, &err)) {
    std::printf("error: %s\n", err.c_str());
    return 1;
  }
  static const obs_source_info passThrough = PassThroughInfo();
  obs_register_source(&passThrough);
  obs_data_t* settings = obs_data_create();
  obs_data_set_string(settings, "file", path.c_str());
  obs_source_t* source = obs_source_create("image_source", "picture", settings, nullptr);
  obs_data_release(settings);
  obs_scene_t* scene = obs_scene_create("bench");
  obs_scene_add(scene, source);
  obs_set_output_source(0, obs_scene_get_source(scene));

  const double without = FrameTime(host, kWarmup, frames);
  obs_source_t* copy = obs_source_create_private("qfx_bench_pass_through", "copy", nullptr);
  obs_source_filter_add(source, copy);
  const double withCopy = FrameTime(host, kWarmup, frames);
  obs_source_filter_remove(source, copy);
  obs_source_release(copy);
  obs_source_t* filter = obs_source_create_private("quarn_tileshear_filter", "TileShear", nullptr);
  obs_source_filter_add(source, filter);
  const double with = FrameTime(host, kWarmup, frames);
  obs_source_filter_remove(source, filter);
  obs_source_release(filter);

  obs_set_output_source(0, nullptr);
  obs_scene_release(scene);
  obs_source_release(source);
  host.Stop();
  std::printf("obs %dx%d without %.3f copy %.3f with %.3f\n", w, h, without, withCopy, with);
  return without > 0.0 && withCopy > 0.0 && with > 0.0 ? 0 : 1;
}

bool Run(const std::vector<std::string>& args, std::string* out) {
  std::vector<unsigned char> bytes;
  const bool ok = qfxtest::ReadOutput(args, &bytes);
  out->assign(bytes.begin(), bytes.end());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 90;
  std::vector<std::pair<int, int>> sizes = {{640, 360}, {1280, 720}};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    int w = 0, h = 0;
    if (a == "--frames" && i + 1 < argc) {
      frames = std::atoi(argv[++i]);
    } else if ((a == "--size" || a == "--one") && i + 1 < argc && std::sscanf(argv[i + 1], "%dx%d", &w, &h) == 2 &&
               w > 0 && h > 0) {
      ++i;
      if (a == "--one") return MeasureOne(w, h, frames > 0 ? frames : 90);
      sizes = {{w, h}};
    } else {
      std::printf("usage: %s [--frames N] [--size WxH]\n", argv[0]);
      return a == "--help" ? 0 : 2;
    }
  }
  if (frames < 30) frames = 30;
  std::printf("OBS graphics-thread frame time (ms, mean of %d frames) against plugin_bench's whole frame\n\n", frames);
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
    std::printf("%s  plugin_bench whole frame %.3f; filter's added time / plug-in whole frame %.2f; beyond the "
                "plug-in %.3f = %.2f x the pass-through filter's added time\n\n",
                size.c_str(), whole, whole > 0 ? added / whole : 0.0, beyond, copyAdded > 0 ? beyond / copyAdded : 0.0);
  }
  return failures == 0 ? 0 : 1;
}
