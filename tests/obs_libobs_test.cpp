// The OBS module in libobs itself: a small host (tests/obs/ObsHost.h) runs libobs with its OpenGL
// renderer on an Xvfb display of its own, loads image-source and the module, and reads back what
// sources with the filter draw, inside OBS's frames. Every filtered frame is compared with the
// frame fxhost's render session makes of the same input, settings and host times (the effect's
// time is OBS's video frame time from the filter's first frame), within 1/255. Each test ends
// libobs and requires no libobs allocation left.
#include <GL/glcorearb.h>
#include <gtest/gtest.h>

#include <EGL/egl.h>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <obs-module.h>
#include <string>
#include <sys/stat.h>
#include <util/base.h>
#include <utility>
#include <vector>

#include "host/commands/RenderJob.h"
#include "host/loader/PluginLibrary.h"
#include "host/media/Image.h"
#include "host/media/SynthDancer.h"
#include "tests/obs/ObsHost.h"

namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;
constexpr const char* kFilterId = "quarn_tileshear_filter";
constexpr int kWidth = 128, kHeight = 72;

std::string OutputDir() {
  const std::string dir = std::string(QFX_TEST_OUTPUT_DIR) + "/obs_libobs";
  mkdir(QFX_TEST_OUTPUT_DIR, 0755);
  mkdir(dir.c_str(), 0755);
  return dir;
}

// A picture with alpha (the synthetic dancer at time t over transparency) as a PNG file, and the
// same picture premultiplied as fxhost premultiplies a PNG.
std::string WritePicture(const std::string& name, double t, fxhost::Image* premultiplied) {
  fxhost::Image image = fxhost::SynthDancer(kWidth, kHeight, t);
  *premultiplied = image;
  fxhost::Unpremultiply(&image);
  const std::string path = OutputDir() + "/" + name + ".png";
  std::string err;
  EXPECT_TRUE(fxhost::WritePngAtomic(path, image, &err)) << err;
  // Premultiplied again from the file's straight values, as fxhost reads the file.
  *premultiplied = image;
  fxhost::Premultiply(premultiplied);
  return path;
}

obs_source_t* ImageSource(const std::string& name, const std::string& path) {
  obs_data_t* settings = obs_data_create();
  obs_data_set_string(settings, "file", path.c_str());
  obs_source_t* source = obs_source_create("image_source", name.c_str(), settings, nullptr);
  obs_data_release(settings);
  return source;
}

obs_source_t* AddFilter(obs_source_t* source, const std::string& name, const Settings& values) {
  obs_data_t* settings = qfxtest::FilterSettings(values);
  obs_source_t* filter = obs_source_create_private(kFilterId, name.c_str(), settings);
  obs_data_release(settings);
  obs_source_filter_add(source, filter);
  return filter;
}

void Change(obs_source_t* filter, const Settings& values) {
  obs_data_t* settings = qfxtest::FilterSettings(values);
  obs_source_update(filter, settings);
  obs_data_release(settings);
}

// What one source showed in one frame.
struct Frame {
  uint64_t videoTime = 0;
  fxhost::Image input;   // the source without its filters
  fxhost::Image output;  // the source as a scene draws it
};

// One filter instance's life as the reference replays it: its settings when made, then per frame
// the changes made before it, and what OBS showed.
struct FilterRun {
  Settings initial;
  std::vector<Settings> changes;
  std::vector<Frame> frames;
};

// The share of pixels where some channel differs by more than 8.
double ChangedShare(const fxhost::Image& a, const fxhost::Image& b) {
  if (a.rgba.size() != b.rgba.size() || a.rgba.empty()) return 1.0;
  size_t changed = 0;
  for (size_t i = 0; i < a.rgba.size(); i += 4) {
    for (size_t c = 0; c < 4; ++c) {
      if (std::abs(int(a.rgba[i + c]) - int(b.rgba[i + c])) > 8) {
        ++changed;
        break;
      }
    }
  }
  return static_cast<double>(changed) / static_cast<double>(a.rgba.size() / 4);
}

// fxhost's frames for a run: one render session, the same inputs, settings and host times (from
// the first frame's video time), and OBS's frames compared within 1/255 (colour premultiplied).
void ExpectMatchesFxhost(const FilterRun& run, const std::string& what) {
  ASSERT_FALSE(run.frames.empty()) << what;
  fxhost::RenderSession session;
  fxhost::SessionOptions options;
  options.pluginPath = QFX_PLUGIN_PATH;
  options.width = kWidth;
  options.height = kHeight;
  options.settings = run.initial;
  std::string err;
  ASSERT_TRUE(session.Open(options, &err)) << err;
  const uint64_t base = run.frames.front().videoTime;
  int affected = 0;
  for (size_t k = 0; k < run.frames.size(); ++k) {
    for (const auto& [name, value] : run.changes[k]) ASSERT_TRUE(session.SetParameterText(name, value, &err)) << err;
    const Frame& f = run.frames[k];
    const double seconds = static_cast<double>(f.videoTime - base) / 1e9;
    fxhost::Image out;
    ASSERT_TRUE(session.RenderFrame(&f.input, seconds, &out, &err)) << err;
    fxhost::Premultiply(&out);
    double mean = 0.0;
    const int worst = qfxtest::MaxDifference(f.output, out, &mean);
    EXPECT_LE(worst, 1) << what << ", frame " << k << " at " << seconds << " s: mean difference " << mean;
    if (worst > 1) {
      // Both pictures beside the test's output, straight alpha, for a look.
      fxhost::Image obsStraight = f.output;
      fxhost::Unpremultiply(&obsStraight);
      fxhost::Unpremultiply(&out);
      const std::string stem =
          OutputDir() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + std::to_string(k);
      fxhost::WritePngAtomic(stem + "_obs.png", obsStraight, &err);
      fxhost::WritePngAtomic(stem + "_fxhost.png", out, &err);
    }
    if (ChangedShare(f.output, f.input) > 0.05) ++affected;
  }
  // The effect is plainly there (not a pass-through matched by a pass-through).
  EXPECT_EQ(affected, static_cast<int>(run.frames.size())) << what;
}

class ObsFilter : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(host.Start({"image-source"}, QFX_OBS_MODULE_PATH, 320, 180, &err)) << err;
  }
  void TearDown() override {
    if (!host.Running()) return;  // the test ended libobs itself
    for (obs_source_t* s : sources) obs_source_release(s);
    sources.clear();
    EXPECT_EQ(host.Stop(), 0) << "libobs allocations left after obs_shutdown";
  }
  obs_source_t* Keep(obs_source_t* s) {
    sources.push_back(s);
    return s;
  }
  // One frame: every listed source read back without and with its filters.
  void Step(const std::vector<obs_source_t*>& which, std::vector<Frame>* out) {
    out->assign(which.size(), Frame{});
    ASSERT_TRUE(host.RunInFrame([&] {
      const uint64_t now = obs_get_video_frame_time();
      for (size_t i = 0; i < which.size(); ++i) {
        (*out)[i].videoTime = now;
        (*out)[i].input = host.ReadSource(which[i], false);
        (*out)[i].output = host.ReadSource(which[i], true);
      }
    })) << "no OBS frame ran the job";
  }
  qfxtest::ObsHost host;
  std::vector<obs_source_t*> sources;
};

TEST_F(ObsFilter, PropertiesAreTheEffectsParameters) {
  fxhost::PluginLibrary lib;
  std::string err;
  ASSERT_TRUE(lib.Load(QFX_PLUGIN_PATH, &err)) << err;
  std::vector<fxhost::ParameterInfo> params;
  ASSERT_TRUE(lib.ReadParameters(&params, &err)) << err;
  ASSERT_EQ(params.size(), 24u);
  EXPECT_STREQ(obs_source_get_display_name(kFilterId), "Quarn TileShear");

  obs_properties_t* props = obs_get_source_properties(kFilterId);
  obs_data_t* defaults = obs_get_source_defaults(kFilterId);
  ASSERT_NE(props, nullptr);
  size_t count = 0;
  for (obs_property_t* p = obs_properties_first(props); p != nullptr; obs_property_next(&p)) ++count;
  EXPECT_EQ(count, params.size());
  for (const fxhost::ParameterInfo& info : params) {
    SCOPED_TRACE(info.name);
    obs_property_t* p = obs_properties_get(props, info.name.c_str());
    ASSERT_NE(p, nullptr);
    std::string label = info.name;
    for (char& c : label)
      if (c == '_') c = ' ';
    EXPECT_EQ(obs_property_description(p), label);
    if (info.type == fxhost::kTypeOption) {
      ASSERT_EQ(obs_property_get_type(p), OBS_PROPERTY_LIST);
      ASSERT_EQ(obs_property_list_item_count(p), info.options.size());
      std::string defaultLabel;
      for (size_t i = 0; i < info.options.size(); ++i) {
        EXPECT_EQ(obs_property_list_item_string(p, i), info.options[i].name);
        if (info.options[i].value == info.defaultValue) defaultLabel = info.options[i].name;
      }
      EXPECT_EQ(obs_data_get_default_string(defaults, info.name.c_str()), defaultLabel);
    } else {
      ASSERT_EQ(obs_property_get_type(p), OBS_PROPERTY_FLOAT);
      EXPECT_EQ(obs_property_float_type(p), OBS_NUMBER_SLIDER);
      EXPECT_FLOAT_EQ(static_cast<float>(obs_property_float_min(p)), info.hasRange ? info.min : 0.0f);
      EXPECT_FLOAT_EQ(static_cast<float>(obs_property_float_max(p)), info.hasRange ? info.max : 1.0f);
      EXPECT_FLOAT_EQ(static_cast<float>(obs_data_get_default_double(defaults, info.name.c_str())), info.defaultValue);
    }
  }
  obs_data_release(defaults);
  obs_properties_destroy(props);
}

// Settings changed while the stream runs reach the very next frame, as fxhost's --set between
// frames does.
TEST_F(ObsFilter, MatchesFxhostWhileSettingsChange) {
  fxhost::Image picture;
  obs_source_t* source = Keep(ImageSource("dancer", WritePicture("dancer", 0.3, &picture)));
  FilterRun run;
  run.initial = {{"Scope", "Person"}, {"Density", "0.8"}, {"Material", "Sparks"}};
  obs_source_t* filter = Keep(AddFilter(source, "TileShear", run.initial));
  const std::map<size_t, Settings> script = {
      {2, {{"Density", "0.3"}, {"Hue", "0.1"}}},
      {4, {{"Lines", "1"}, {"Scope", "Full Frame"}}},
      {5, {{"Render_Scale", "50%"}, {"Material", "Digital"}}},
  };
  for (size_t k = 0; k < 7; ++k) {
    Settings changes;
    if (script.count(k) != 0) changes = script.at(k);
    if (!changes.empty()) {
      Change(filter, changes);
      // OBS applies a video source's new settings at its next tick, at the start of a frame: one
      // whole frame passes before the frame that must show them.
      ASSERT_TRUE(host.RunInFrame([] {}));
    }
    run.changes.push_back(changes);
    std::vector<Frame> frames;
    Step({source}, &frames);
    run.frames.push_back(frames[0]);
  }
  // OBS's input is the picture as fxhost reads it.
  EXPECT_LE(qfxtest::MaxDifference(run.frames[0].input, picture), 1);
  ExpectMatchesFxhost(run, "one source");
}

// Two sources with a filter each; one filter hidden and shown again, the other removed and a new
// one added: each instance keeps its own state and time.
TEST_F(ObsFilter, TwoSourcesFilterRemovedAndAddedAgain) {
  fxhost::Image pictureA, pictureB;
  obs_source_t* a = Keep(ImageSource("a", WritePicture("a", 0.1, &pictureA)));
  obs_source_t* b = Keep(ImageSource("b", WritePicture("b", 0.7, &pictureB)));
  FilterRun runA, runA2, runB;
  runA.initial = {{"Scope", "Person"}, {"Density", "0.9"}};
  runB.initial = {{"Halftone", "1"}, {"Material", "Fragment"}, {"Scope", "Person"}};
  runA2.initial = {{"Scope", "Person"}, {"Material", "Sparks"}, {"Lines", "0.2"}};
  obs_source_t* filterA = AddFilter(a, "TileShear A", runA.initial);
  obs_source_t* filterB = Keep(AddFilter(b, "TileShear B", runB.initial));
  std::vector<Frame> frames;
  for (int k = 0; k < 10; ++k) {
    if (k == 3) {
      obs_source_filter_remove(a, filterA);
      obs_source_release(filterA);  // the last reference: the filter is destroyed here
      filterA = nullptr;
    }
    if (k == 5) filterA = Keep(AddFilter(a, "TileShear A again", runA2.initial));
    if (k == 6) obs_source_set_enabled(filterB, false);
    if (k == 7) obs_source_set_enabled(filterB, true);
    Step({a, b}, &frames);
    if (k < 3) {
      runA.frames.push_back(frames[0]);
      runA.changes.emplace_back();
    } else if (k < 5) {
      EXPECT_LE(qfxtest::MaxDifference(frames[0].output, frames[0].input), 1) << "no filter on a, frame " << k;
    } else {
      runA2.frames.push_back(frames[0]);
      runA2.changes.emplace_back();
    }
    if (k == 6) {
      EXPECT_LE(qfxtest::MaxDifference(frames[1].output, frames[1].input), 1) << "b's filter is disabled";
    } else {
      runB.frames.push_back(frames[1]);
      runB.changes.emplace_back();
    }
  }
  ExpectMatchesFxhost(runA, "source a, first filter");
  ExpectMatchesFxhost(runA2, "source a, the filter added again");
  ExpectMatchesFxhost(runB, "source b");
}

// Programs are shared by the filters in OBS's one GL context: where the first filter's start
// compiled its programs, a second one, on another source and with other settings, compiles none
// (OBS's context holds no new program object after its first frame) and still draws the effect.
TEST_F(ObsFilter, SecondFilterCompilesNoProgram) {
  fxhost::Image picture;
  const std::string path = WritePicture("dancer_second", 0.4, &picture);
  obs_source_t* first = Keep(ImageSource("first", path));
  obs_source_t* second = Keep(ImageSource("second", path));
  std::vector<Frame> frames;
  Step({first, second}, &frames);  // whatever OBS makes to draw and read a source, made before counting
  // The source's first frame with its new filter: the program objects made meanwhile, and the frame.
  const auto start = [&](obs_source_t* source, int* made, Frame* frame) {
    ASSERT_TRUE(host.RunInFrame([&] {
      const int before = qfxtest::ProgramObjectCount();
      frame->input = host.ReadSource(source, false);
      frame->output = host.ReadSource(source, true);
      *made = qfxtest::ProgramObjectCount() - before;
    }));
  };
  int madeByFirst = 0, madeBySecond = 0;
  Frame frame;
  Keep(AddFilter(first, "TileShear first", {{"Scope", "Person"}, {"Density", "0.8"}}));
  start(first, &madeByFirst, &frame);
  EXPECT_GT(madeByFirst, 0) << "the first filter's start compiled nothing";
  EXPECT_GT(ChangedShare(frame.output, frame.input), 0.05) << "the first filter drew no effect";
  Keep(AddFilter(second, "TileShear second", {{"Scope", "Full Frame"}, {"Material", "Sparks"}, {"Lines", "1"}}));
  start(second, &madeBySecond, &frame);
  EXPECT_EQ(madeBySecond, 0) << "the second filter compiled programs of its own (the first made " << madeByFirst << ")";
  EXPECT_GT(ChangedShare(frame.output, frame.input), 0.05) << "the second filter drew no effect";
}

// OBS's destruction thread held until our module's unload has been logged, so that what is
// released meanwhile is destroyed after the unload, as obs_shutdown may do with sources released
// just before it (it unloads the modules before it destroys what is still queued).
class DestroyAfterUnload {
 public:
  DestroyAfterUnload() {
    base_get_log_handler(&previous_, &previousParam_);
    base_set_log_handler(&DestroyAfterUnload::Log, this);
    obs_queue_task(
        OBS_TASK_DESTROY, [](void* p) { static_cast<DestroyAfterUnload*>(p)->Wait(); }, this, false);
  }
  ~DestroyAfterUnload() { base_set_log_handler(previous_, previousParam_); }
  bool SawUnload() {
    std::lock_guard<std::mutex> lock(mutex_);
    return unloaded_;
  }

 private:
  static void Log(int level, const char* format, va_list args, void* param) {
    auto* self = static_cast<DestroyAfterUnload*>(param);
    if (std::strcmp(format, "[Quarn TileShear] module unloaded") == 0) {
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->unloaded_ = true;
      self->cv_.notify_all();
    }
    self->previous_(level, format, args, self->previousParam_);
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(120), [this] { return unloaded_; });  // no hang on a failure
  }
  log_handler_t previous_ = nullptr;
  void* previousParam_ = nullptr;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool unloaded_ = false;
};

// A filter that has drawn, destroyed after the module's unload: it still releases its effect
// instance and GL objects (an instance left behind is a leak the sanitizer build reports).
TEST_F(ObsFilter, FilterDestroyedAfterTheModuleUnloads) {
  fxhost::Image picture;
  obs_source_t* source = ImageSource("kept", WritePicture("dancer_kept", 0.2, &picture));
  obs_source_t* filter = AddFilter(source, "TileShear kept", {{"Scope", "Person"}});
  std::vector<Frame> frames;
  Step({source}, &frames);
  EXPECT_GT(ChangedShare(frames[0].output, frames[0].input), 0.05) << "the filter drew no effect";
  DestroyAfterUnload gate;
  obs_source_release(filter);
  obs_source_release(source);
  EXPECT_EQ(host.Stop(), 0) << "libobs allocations left after obs_shutdown";
  EXPECT_TRUE(gate.SawUnload()) << "the module's unload was not logged";
}

// --- a filter drawn after ours, and the GL state around ours

struct RawGL {
  PFNGLGETINTEGERVPROC GetIntegerv = nullptr;
  PFNGLGETBOOLEANVPROC GetBooleanv = nullptr;
  PFNGLISENABLEDPROC IsEnabled = nullptr;
  PFNGLACTIVETEXTUREPROC ActiveTexture = nullptr;
  RawGL() {
    GetIntegerv = reinterpret_cast<PFNGLGETINTEGERVPROC>(eglGetProcAddress("glGetIntegerv"));
    GetBooleanv = reinterpret_cast<PFNGLGETBOOLEANVPROC>(eglGetProcAddress("glGetBooleanv"));
    IsEnabled = reinterpret_cast<PFNGLISENABLEDPROC>(eglGetProcAddress("glIsEnabled"));
    ActiveTexture = reinterpret_cast<PFNGLACTIVETEXTUREPROC>(eglGetProcAddress("glActiveTexture"));
  }
};

// The GL state that OBS's drawing of a filter's input leaves as it found it (whatever a filter
// draws in between), named for the messages.
std::map<std::string, long> GLSnapshot() {
  static const RawGL gl;
  std::map<std::string, long> s;
  const struct {
    const char* name;
    GLenum pname;
    int count;
  } ints[] = {
      {"draw framebuffer", GL_DRAW_FRAMEBUFFER_BINDING, 1},
      {"read framebuffer", GL_READ_FRAMEBUFFER_BINDING, 1},
      {"viewport", GL_VIEWPORT, 4},
      {"scissor box", GL_SCISSOR_BOX, 4},
      {"blend src rgb", GL_BLEND_SRC_RGB, 1},
      {"blend dst rgb", GL_BLEND_DST_RGB, 1},
      {"blend src alpha", GL_BLEND_SRC_ALPHA, 1},
      {"blend dst alpha", GL_BLEND_DST_ALPHA, 1},
      {"blend equation rgb", GL_BLEND_EQUATION_RGB, 1},
      {"blend equation alpha", GL_BLEND_EQUATION_ALPHA, 1},
      {"depth func", GL_DEPTH_FUNC, 1},
      {"cull face mode", GL_CULL_FACE_MODE, 1},
      {"front face", GL_FRONT_FACE, 1},
      {"polygon mode", GL_POLYGON_MODE, 2},
      {"pack alignment", GL_PACK_ALIGNMENT, 1},
      {"unpack alignment", GL_UNPACK_ALIGNMENT, 1},
      {"pack row length", GL_PACK_ROW_LENGTH, 1},
      {"unpack row length", GL_UNPACK_ROW_LENGTH, 1},
      {"pixel pack buffer", GL_PIXEL_PACK_BUFFER_BINDING, 1},
      {"pixel unpack buffer", GL_PIXEL_UNPACK_BUFFER_BINDING, 1},
      {"uniform buffer", GL_UNIFORM_BUFFER_BINDING, 1},
      {"stencil func", GL_STENCIL_FUNC, 1},
      {"stencil write mask", GL_STENCIL_WRITEMASK, 1},
  };
  for (const auto& q : ints) {
    GLint v[4] = {};
    gl.GetIntegerv(q.pname, v);
    for (int i = 0; i < q.count; ++i)
      s[std::string(q.name) + (q.count > 1 ? "[" + std::to_string(i) + "]" : "")] = v[i];
  }
  const struct {
    const char* name;
    GLenum cap;
  } caps[] = {
      {"blend", GL_BLEND},           {"framebuffer sRGB", GL_FRAMEBUFFER_SRGB}, {"scissor test", GL_SCISSOR_TEST},
      {"depth test", GL_DEPTH_TEST}, {"stencil test", GL_STENCIL_TEST},         {"cull face", GL_CULL_FACE}};
  for (const auto& c : caps) s[c.name] = gl.IsEnabled(c.cap);
  GLboolean mask[4] = {};
  gl.GetBooleanv(GL_COLOR_WRITEMASK, mask);
  for (int i = 0; i < 4; ++i) s["colour mask[" + std::to_string(i) + "]"] = mask[i];
  gl.GetBooleanv(GL_DEPTH_WRITEMASK, mask);
  s["depth mask"] = mask[0];
  // OBS's renderer never binds sampler objects: one left bound would override its sampling.
  GLint unit = 0;
  gl.GetIntegerv(GL_ACTIVE_TEXTURE, &unit);
  for (int u = 0; u < 8; ++u) {
    gl.ActiveTexture(GL_TEXTURE0 + u);
    GLint sampler = 0;
    gl.GetIntegerv(GL_SAMPLER_BINDING, &sampler);
    s["sampler on unit " + std::to_string(u)] = sampler;
  }
  gl.ActiveTexture(static_cast<GLenum>(unit));
  return s;
}

// A pass-through filter of OBS's own kind (process_filter_begin/end with the default effect),
// which notes the GL state before its input (ours, when placed after it) is drawn and after.
struct Probe {
  obs_source_t* context = nullptr;
  std::vector<std::string> changes;  // "name: before -> after"
  int renders = 0;
};

void ProbeRender(void* data, gs_effect_t*) {
  auto* probe = static_cast<Probe*>(data);
  const std::map<std::string, long> before = GLSnapshot();
  if (!obs_source_process_filter_begin(probe->context, GS_RGBA, OBS_NO_DIRECT_RENDERING)) return;
  const std::map<std::string, long> after = GLSnapshot();
  for (const auto& [name, value] : before)
    if (after.at(name) != value)
      probe->changes.push_back(name + ": " + std::to_string(value) + " -> " + std::to_string(after.at(name)));
  ++probe->renders;
  gs_blend_state_push();
  gs_blend_function(GS_BLEND_ONE, GS_BLEND_INVSRCALPHA);
  obs_source_process_filter_end(probe->context, obs_get_base_effect(OBS_EFFECT_DEFAULT), 0, 0);
  gs_blend_state_pop();
}

obs_source_info ProbeInfo() {
  obs_source_info info = {};
  info.id = "qfx_test_probe_filter";
  info.type = OBS_SOURCE_TYPE_FILTER;
  info.output_flags = OBS_SOURCE_VIDEO;
  info.get_name = [](void*) -> const char* { return "Probe"; };
  info.create = [](obs_data_t*, obs_source_t* context) -> void* {
    auto* p = new Probe;
    p->context = context;
    return p;
  };
  info.destroy = [](void* data) { delete static_cast<Probe*>(data); };
  info.video_render = ProbeRender;
  return info;
}

TEST_F(ObsFilter, FilterAfterOursDrawsRightAndGLStateIsKept) {
  static const obs_source_info probeInfo = ProbeInfo();
  obs_register_source(&probeInfo);
  fxhost::Image picture;
  const std::string path = WritePicture("dancer_probe", 0.5, &picture);
  obs_source_t* plain = Keep(ImageSource("plain", path));
  obs_source_t* probed = Keep(ImageSource("probed", path));
  FilterRun run;
  run.initial = {{"Scope", "Person"}, {"Material", "Light"}, {"Density", "0.7"}};
  // `plain` has only the probe: what OBS's own drawing changes is nothing.
  obs_source_t* controlProbe = Keep(obs_source_create_private("qfx_test_probe_filter", "control", nullptr));
  obs_source_filter_add(plain, controlProbe);
  Keep(AddFilter(probed, "TileShear", run.initial));
  obs_source_t* probe = Keep(obs_source_create_private("qfx_test_probe_filter", "after", nullptr));
  obs_source_filter_add(probed, probe);
  std::vector<Frame> frames;
  for (int k = 0; k < 4; ++k) {
    Step({plain, probed}, &frames);
    EXPECT_LE(qfxtest::MaxDifference(frames[0].output, frames[0].input), 1) << "the probe passes through";
    run.frames.push_back(frames[1]);
    run.changes.emplace_back();
  }
  auto* control = static_cast<Probe*>(obs_obj_get_data(controlProbe));
  auto* after = static_cast<Probe*>(obs_obj_get_data(probe));
  ASSERT_GT(control->renders, 0);
  ASSERT_GT(after->renders, 0);
  EXPECT_TRUE(control->changes.empty()) << ::testing::PrintToString(control->changes);
  EXPECT_TRUE(after->changes.empty()) << "GL state changed by the filter: " << ::testing::PrintToString(after->changes);
  // The probe drew our output through OBS's cached program, texture and framebuffer state.
  ExpectMatchesFxhost(run, "our filter under a filter drawn after it");
}

}  // namespace
