// The frei0r module called directly, as a host calls it: through its exports, loaded from the
// build folder. The plug-in's own listing (read through its plugMain with fxhost's loader) is the
// reference for the parameters.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "frei0r/tools/ModuleLoader.h"
#include "host/commands/RenderJob.h"
#include "host/gl/EglContext.h"
#include "host/gl/HostGL.h"
#include "host/loader/PluginLibrary.h"
#include "host/media/Image.h"

namespace {

using Frame = std::vector<uint32_t>;

f0r::Module& TheModule() {
  static f0r::Module module;
  static const bool loaded = [] {
    if (!f0r::Load(QFX_FREI0R_MODULE_PATH, &module)) return false;
    return module.init() == 1;
  }();
  EXPECT_TRUE(loaded) << QFX_FREI0R_MODULE_PATH;
  return module;
}

int ParamIndex(const char* name) {
  f0r::Module& m = TheModule();
  f0r::PluginInfo info{};
  m.pluginInfo(&info);
  for (int i = 0; i < info.num_params; ++i) {
    f0r::ParamInfo p{};
    m.paramInfo(&p, i);
    if (std::string(p.name) == name) return i;
  }
  ADD_FAILURE() << "no parameter " << name;
  return 0;
}

void SetOption(f0r::Instance inst, const char* name, const char* label) {
  TheModule().setParam(inst, &label, ParamIndex(name));
}

void SetSlider(f0r::Instance inst, const char* name, double v) { TheModule().setParam(inst, &v, ParamIndex(name)); }

std::string GetOption(f0r::Instance inst, const char* name) {
  const char* label = nullptr;
  TheModule().getParam(inst, &label, ParamIndex(name));
  return label ? label : "(null)";
}

double GetSlider(f0r::Instance inst, const char* name) {
  double v = -1.0;
  TheModule().getParam(inst, &v, ParamIndex(name));
  return v;
}

// A frame of a moving scene: a bright square sliding right over a dark gradient, with alpha that
// varies across the picture; the top and bottom rows differ, so a flip shows.
Frame Scene(int w, int h, int k) {
  Frame f(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const bool square = x >= 4 + 3 * k && x < 24 + 3 * k && y >= h / 4 && y < h / 4 + 20;
      const uint8_t r = square ? 240 : static_cast<uint8_t>(x * 255 / w);
      const uint8_t g = square ? 230 : static_cast<uint8_t>(y * 255 / h);
      const uint8_t b = static_cast<uint8_t>((x + y) & 0xff);
      const uint8_t a = static_cast<uint8_t>(255 - (y * 200 / h));
      const uint8_t px[4] = {r, g, b, a};
      std::memcpy(&f[static_cast<size_t>(y) * w + x], px, 4);
    }
  }
  return f;
}

// Renders Scene frame round(t * 30) at each time t on a fresh instance with `setup` applied.
template <typename Setup>
std::vector<Frame> Render(int w, int h, const std::vector<double>& times, Setup setup) {
  f0r::Module& m = TheModule();
  f0r::Instance inst = m.construct(w, h);
  EXPECT_NE(inst, nullptr);
  std::vector<Frame> out;
  if (inst == nullptr) return out;
  setup(inst);
  for (double t : times) {
    const Frame in = Scene(w, h, static_cast<int>(std::lround(t * 30.0)));
    Frame o(in.size());
    m.update(inst, t, in.data(), o.data());
    out.push_back(std::move(o));
  }
  m.destruct(inst);
  return out;
}

void MotionLook(f0r::Instance inst) {
  SetOption(inst, "Motion_Mode", "Motion");
  SetOption(inst, "Scope", "Person");
  SetOption(inst, "Mask_Source", "Luma Key");
  SetSlider(inst, "Density", 0.9);
}

// The module's own lines in `said`, leaving out the debug build's per-frame statistics.
int ModuleLines(const std::string& said) {
  int n = 0;
  size_t start = 0;
  for (size_t end; (end = said.find('\n', start)) != std::string::npos; start = end + 1)
    n += said.compare(start, 17, "quarn_tileshear: ") == 0 &&
         said.substr(start, end - start).find("qfx-stats") == std::string::npos;
  return n;
}

int MaxDifference(const Frame& a, const Frame& b) {
  int worst = 0;
  const auto* pa = reinterpret_cast<const uint8_t*>(a.data());
  const auto* pb = reinterpret_cast<const uint8_t*>(b.data());
  for (size_t i = 0; i < a.size() * 4; ++i) worst = std::max(worst, std::abs(pa[i] - pb[i]));
  return worst;
}

std::vector<double> Times(int n, int from = 0) {
  std::vector<double> t;
  for (int k = from; k < from + n; ++k) t.push_back(k / 30.0);
  return t;
}

TEST(Frei0rModule, PluginRecordAndEveryParameterMatchThePlugin) {
  fxhost::PluginLibrary lib;
  std::string err;
  ASSERT_TRUE(lib.Load(QFX_PLUGIN_PATH, &err)) << err;
  ASSERT_TRUE(lib.Initialise(&err)) << err;
  std::vector<fxhost::ParameterInfo> params;
  ASSERT_TRUE(lib.ReadParameters(&params, &err)) << err;
  ASSERT_EQ(params.size(), 24u);

  f0r::Module& m = TheModule();
  f0r::PluginInfo info{};
  m.pluginInfo(&info);
  EXPECT_EQ(info.plugin_type, f0r::kFilter);
  EXPECT_EQ(info.color_model, f0r::kRgba8888);
  EXPECT_EQ(info.frei0r_version, 1);
  EXPECT_EQ(std::to_string(info.major_version) + "." + std::to_string(info.minor_version), QFX_PROJECT_VERSION);
  ASSERT_EQ(info.num_params, 24);

  f0r::Instance inst = m.construct(64, 48);
  ASSERT_NE(inst, nullptr);
  for (const fxhost::ParameterInfo& p : params) {
    SCOPED_TRACE(p.name);
    f0r::ParamInfo fi{};
    m.paramInfo(&fi, static_cast<int>(p.index));
    EXPECT_EQ(fi.name, p.name);
    ASSERT_NE(fi.explanation, nullptr);
    if (p.type == fxhost::kTypeOption) {
      EXPECT_EQ(fi.type, f0r::kParamString);
      std::string expected;
      for (const auto& o : p.options)
        if (o.value == p.defaultValue) expected = o.name;
      EXPECT_EQ(GetOption(inst, fi.name), expected);  // the default, by its label
      for (const auto& o : p.options) EXPECT_NE(std::string(fi.explanation).find(o.name), std::string::npos);
    } else {
      EXPECT_EQ(fi.type, f0r::kParamDouble);
      ASSERT_TRUE(p.hasRange);
      EXPECT_NEAR(GetSlider(inst, fi.name), (p.defaultValue - p.min) / (p.max - p.min), 1e-6);
    }
  }
  m.destruct(inst);
}

// Slider positions map linearly onto the range; option labels are taken without regard to case;
// anything else is refused with one line naming the parameter, and the old value stays.
TEST(Frei0rModule, ParameterValuesAndRefusals) {
  struct Case {
    const char* name;
    const char* label;  // null: a slider
    double slider;
    std::string expected;  // option label read back; for a slider, empty
    bool refused;
  };
  const Case cases[] = {
      {"Scope", "person", 0, "Person", false},
      {"Material", "SPARKS", 0, "Sparks", false},
      {"Material", "leaf paper", 0, "Leaf Paper", false},
      {"Render_Scale", "50%", 0, "50%", false},
      {"Scope", "Persona", 0, "Person", true},   // stays what the row before set
      {"Material", "", 0, "Leaf Paper", true},
      {"Rate", nullptr, 0.25, "", false},
      {"Inertia", nullptr, 1.0, "", false},
      {"Rate", nullptr, NAN, "", true},
  };
  f0r::Module& m = TheModule();
  f0r::Instance inst = m.construct(32, 32);
  ASSERT_NE(inst, nullptr);
  double lastRate = 0.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " = " + (c.label ? c.label : std::to_string(c.slider)));
    testing::internal::CaptureStderr();
    if (c.label) SetOption(inst, c.name, c.label);
    else SetSlider(inst, c.name, c.slider);
    const std::string said = testing::internal::GetCapturedStderr();
    if (c.refused) {
      EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
      EXPECT_NE(said.find(c.name), std::string::npos) << said;
    } else {
      EXPECT_EQ(said, "");
    }
    if (c.label) {
      EXPECT_EQ(GetOption(inst, c.name), c.expected);
    } else if (!c.refused) {
      EXPECT_DOUBLE_EQ(GetSlider(inst, c.name), c.slider);
      if (std::string(c.name) == "Rate") lastRate = c.slider;
    } else {
      EXPECT_DOUBLE_EQ(GetSlider(inst, c.name), lastRate);
    }
  }
  m.destruct(inst);
}

// Translucent input through the module and through fxhost's own render session (which converts
// on the CPU, flips rows and drives the same plug-in file): the same pixels, so frei0r's straight
// alpha reaches the effect premultiplied, comes back straight, and the right way up.
TEST(Frei0rModule, StraightAlphaMatchesFxhost) {
  struct Case {
    const char* name;
    double mix;
  };
  const Case cases[] = {{"Mix 0: nearly the input", 0.0}, {"defaults", 1.0}};
  const int w = 48, h = 40;
  const Frame in = Scene(w, h, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto module = Render(w, h, {0.0}, [&](f0r::Instance inst) { SetSlider(inst, "Mix", c.mix); });
    ASSERT_EQ(module.size(), 1u);
    fxhost::RenderSession session;
    fxhost::SessionOptions o;
    o.pluginPath = QFX_PLUGIN_PATH;
    o.width = w;
    o.height = h;
    o.settings = {{"Mix", std::to_string(c.mix)}};
    std::string err;
    ASSERT_TRUE(session.Open(o, &err)) << err;
    fxhost::Image premultiplied, straight;
    premultiplied.Resize(w, h);
    std::memcpy(premultiplied.rgba.data(), in.data(), premultiplied.rgba.size());
    fxhost::Premultiply(&premultiplied);
    ASSERT_TRUE(session.RenderFrame(&premultiplied, 0.0, &straight, &err)) << err;
    session.Close();
    Frame reference(in.size());
    std::memcpy(reference.data(), straight.rgba.data(), straight.rgba.size());
    EXPECT_LE(MaxDifference(module[0], reference), 1);
    EXPECT_GT(MaxDifference(module[0], Frame(in.size(), 0)), 16);  // a picture, not an empty frame
  }
}

// A time earlier than the last frame's (a seek) starts the effect afresh: the frames after the
// jump are those of a fresh instance, not of one carrying the fields and debris of frames 0..7.
TEST(Frei0rModule, BackwardTimeJumpRestartsTheTemporalState) {
  const int w = 96, h = 64;
  std::vector<double> times = Times(8);
  for (double t : Times(3)) times.push_back(t);
  const auto jumped = Render(w, h, times, MotionLook);
  const auto fresh = Render(w, h, Times(3), MotionLook);
  ASSERT_EQ(jumped.size(), 11u);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(MaxDifference(jumped[8 + k], fresh[k]), 0) << "frame " << k << " after the jump";
}

// Two instances, each driven from two threads in turn (as an editor's workers do), both at once:
// every frame equals the same instance's frames rendered alone on one thread.
TEST(Frei0rModule, TwoInstancesOnTwoThreadsEach) {
  struct Job {
    int w, h;
    const char* material;
  };
  const Job jobs[2] = {{96, 64, "Sparks"}, {80, 80, "Water"}};
  std::vector<Frame> reference[2];
  for (int j = 0; j < 2; ++j) {
    const char* material = jobs[j].material;
    reference[j] = Render(jobs[j].w, jobs[j].h, Times(6), [material](f0r::Instance inst) {
      MotionLook(inst);
      SetOption(inst, "Material", material);
    });
  }
  f0r::Module& m = TheModule();
  std::vector<Frame> got[2];
  f0r::Instance inst[2];
  for (int j = 0; j < 2; ++j) {
    inst[j] = m.construct(jobs[j].w, jobs[j].h);
    ASSERT_NE(inst[j], nullptr);
    MotionLook(inst[j]);
    SetOption(inst[j], "Material", jobs[j].material);
  }
  for (int k = 0; k < 6; ++k) {
    std::vector<std::thread> workers;
    for (int j = 0; j < 2; ++j) {
      workers.emplace_back([&, j, k] {
        const Frame in = Scene(jobs[j].w, jobs[j].h, k);
        Frame o(in.size());
        m.update(inst[j], k / 30.0, in.data(), o.data());
        got[j].push_back(std::move(o));
      });
    }
    for (auto& t : workers) t.join();  // the next frame comes from new threads
  }
  for (int j = 0; j < 2; ++j) {
    m.destruct(inst[j]);
    ASSERT_EQ(got[j].size(), reference[j].size());
    for (size_t k = 0; k < got[j].size(); ++k)
      EXPECT_EQ(MaxDifference(got[j][k], reference[j][k]), 0) << "instance " << j << " frame " << k;
  }
}

// The host's own EGL context (desktop GL or GLES, with a framebuffer of its own bound) is current
// again after every call, with its state untouched; with none current, none is left current.
TEST(Frei0rModule, CallerContextIsCurrentAgainAfterEveryCall) {
  fxhost::EglContext host;
  std::string err;
  ASSERT_TRUE(host.Create(&err)) << err;
  const fxhost::HostGL& gl = fxhost::GL();
  GLuint fbo = 0, tex = 0;
  gl.GenTextures(1, &tex);
  gl.BindTexture(GL_TEXTURE_2D, tex);
  gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  gl.GenFramebuffers(1, &fbo);
  gl.BindFramebuffer(GL_FRAMEBUFFER, fbo);
  gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);

  EGLDisplay display = eglGetCurrentDisplay();
  eglBindAPI(EGL_OPENGL_ES_API);
  const EGLint esAttribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE};
  EGLContext es = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, esAttribs);
  eglBindAPI(EGL_OPENGL_API);

  struct Case {
    const char* name;
    EGLenum api;
    EGLContext context;
  };
  const Case cases[] = {
      {"desktop GL context", EGL_OPENGL_API, static_cast<EGLContext>(host.Handle())},
      {"GLES context", EGL_OPENGL_ES_API, es},
      {"no context", EGL_OPENGL_API, EGL_NO_CONTEXT},
  };
  f0r::Module& m = TheModule();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.context == EGL_NO_CONTEXT && c.api == EGL_OPENGL_ES_API) continue;
    if (c.api == EGL_OPENGL_ES_API && es == EGL_NO_CONTEXT) continue;  // no GLES in this EGL
    auto makeCallerCurrent = [&] {
      eglBindAPI(c.api);
      if (c.context != EGL_NO_CONTEXT) ASSERT_TRUE(eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, c.context));
      else fxhost::EglContext::ReleaseCurrent();
    };
    auto expectCallerCurrent = [&](const char* call) {
      EXPECT_EQ(eglQueryAPI(), c.api) << call;
      EXPECT_EQ(eglGetCurrentContext(), c.context) << call;
      eglBindAPI(EGL_OPENGL_API);
      // Mesa keeps one current context for desktop GL and GLES: either way, not the module's.
      const EGLContext underGL = eglGetCurrentContext();
      EXPECT_TRUE(underGL == c.context || underGL == EGL_NO_CONTEXT) << call << ": the module's stays current";
      if (c.context == static_cast<EGLContext>(host.Handle())) {
        GLint bound = 0;
        gl.GetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
        EXPECT_EQ(static_cast<GLuint>(bound), fbo) << call;
      }
      eglBindAPI(c.api);
    };
    makeCallerCurrent();
    f0r::Instance inst = m.construct(40, 30);
    ASSERT_NE(inst, nullptr);
    expectCallerCurrent("f0r_construct");
    SetOption(inst, "Scope", "Person");
    expectCallerCurrent("f0r_set_param_value");
    const Frame in = Scene(40, 30, 0);
    Frame out(in.size());
    m.update(inst, 0.0, in.data(), out.data());
    expectCallerCurrent("f0r_update");
    m.update(inst, 0.5, in.data(), out.data());
    m.update(inst, 0.1, in.data(), out.data());  // a seek: a fresh FFGL instance inside
    expectCallerCurrent("f0r_update after a seek");
    m.destruct(inst);
    expectCallerCurrent("f0r_destruct");
  }
  eglBindAPI(EGL_OPENGL_API);
  ASSERT_TRUE(host.MakeCurrent());
  gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
  gl.DeleteFramebuffers(1, &fbo);
  gl.DeleteTextures(1, &tex);
  if (es != EGL_NO_CONTEXT) eglDestroyContext(display, es);
  host.Destroy();
}

// Sizes the module cannot render are refused with NULL and one line on stderr.
TEST(Frei0rModule, RefusedSizes) {
  const unsigned sizes[][2] = {{0, 0}, {0, 480}, {640, 0}, {70000, 16}, {16, 0x80000000u}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(std::to_string(s[0]) + "x" + std::to_string(s[1]));
    testing::internal::CaptureStderr();
    f0r::Instance inst = TheModule().construct(s[0], s[1]);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(inst, nullptr);
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(said.rfind("quarn_tileshear: ", 0), 0u) << said;
  }
}

// No OpenGL 4.1 to be had, made real in a child process: no EGL vendor at all, or a GL whose
// version Mesa caps at 3.3. f0r_construct returns NULL with one line saying why.
TEST(Frei0rModule, ConstructWithoutGLFailsWithOneLine) {
  struct Case {
    const char* name;
    const char* variable;
    const char* value;
    const char* why;
  };
  const Case cases[] = {
      {"no EGL vendor", "__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent/vendor.json", "no EGL driver is installed"},
      {"GL capped at 3.3", "MESA_GL_VERSION_OVERRIDE", "3.3", "no OpenGL 4.1 core context"},
  };
  const std::string dir = std::string(QFX_TEST_OUTPUT_DIR) + "/frei0r_nogl";
  std::filesystem::create_directories(dir);
  fxhost::Image img;
  img.Resize(32, 24);
  std::string err;
  ASSERT_TRUE(fxhost::WritePngAtomic(dir + "/in.png", img, &err)) << err;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string command = std::string("env ") + c.variable + "=" + c.value + " " + QFX_F0RHOST_PATH +
                                " render " + QFX_FREI0R_MODULE_PATH + " --input " + dir + "/in.png --frames 1 --fps 30" +
                                " --output " + dir + "/out.png 2>" + dir + "/stderr.txt";
    EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 1);
    std::ifstream said(dir + "/stderr.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(said, line);)
      if (line.rfind("quarn_tileshear: ", 0) == 0) lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(c.why), std::string::npos) << lines[0];
  }
}

// A host that goes on with a NULL instance (MLT does, after f0r_construct refused) gets its own
// frame back, not what its buffer held before; the refusal is said once, not once per call.
TEST(Frei0rModule, NullInstanceCopiesTheFrameThrough) {
  f0r::Module& m = TheModule();
  const unsigned w = 70000, h = 2;  // wider than any GL allows
  testing::internal::CaptureStderr();
  f0r::Instance first = m.construct(w, h);
  f0r::Instance second = m.construct(w, h);
  Frame in(static_cast<size_t>(w) * h), out(in.size(), 0xabababab);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint32_t>(i * 2654435761u);
  for (int k = 0; k < 3; ++k) m.update(nullptr, k / 30.0, in.data(), out.data());
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_TRUE(out == in) << "a stale frame";
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

// Times that make no sense (not finite, negative, a jump of more than a day; Debian's ffmpeg passes
// about -6e14 s on every frame at some widths) count as one frame interval after the previous
// frame, 1/30 s while none is known: the frames are those of the plain times, said in one line.
TEST(Frei0rModule, UnusableTimesCountAsOneFrameInterval) {
  struct Case {
    const char* name;
    std::vector<double> times;
  };
  const double bad = -6.0e14;
  const Case cases[] = {
      {"the same huge negative time on every frame", {bad, bad, bad, bad, bad}},
      {"NaN and infinity midway", {0.0, 1 / 30.0, NAN, INFINITY, 4 / 30.0}},
      {"a negative time midway", {0.0, 1 / 30.0, 2 / 30.0, -3.0, 4 / 30.0}},
      {"a jump of more than a day", {0.0, 1 / 30.0, 2 / 30.0, 2 / 30.0 + 86401.0, 4 / 30.0}},
  };
  const int w = 96, h = 64;
  const auto reference = Render(w, h, Times(5), MotionLook);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    f0r::Module& m = TheModule();
    f0r::Instance inst = m.construct(w, h);
    ASSERT_NE(inst, nullptr);
    MotionLook(inst);
    testing::internal::CaptureStderr();
    std::vector<Frame> got;
    for (size_t k = 0; k < c.times.size(); ++k) {
      const Frame in = Scene(w, h, static_cast<int>(k));
      Frame o(in.size());
      m.update(inst, c.times[k], in.data(), o.data());
      got.push_back(std::move(o));
    }
    const std::string said = testing::internal::GetCapturedStderr();
    m.destruct(inst);
    for (size_t k = 0; k < got.size(); ++k) EXPECT_EQ(MaxDifference(got[k], reference[k]), 0) << "frame " << k;
    EXPECT_EQ(ModuleLines(said), 1) << said;
  }
}

// A slider value outside 0 to 1 is clamped and said; NaN is refused and said; either once per
// parameter and instance, though a host sets every value before every frame.
TEST(Frei0rModule, OutOfRangeValuesAreSaidOnce) {
  struct Case {
    const char* name;
    double value;
    double readBack;
    const char* mention;
  };
  const Case cases[] = {
      {"Density", 1.5, 1.0, "1.5"},
      {"Rate", -3.0, 0.0, "-3"},
      {"Hue", NAN, 0.8, "NaN"},
  };
  f0r::Module& m = TheModule();
  f0r::Instance inst = m.construct(32, 32);
  ASSERT_NE(inst, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    for (int k = 0; k < 5; ++k) SetSlider(inst, c.name, c.value);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find(c.name), std::string::npos) << said;
    EXPECT_NE(said.find(c.mention), std::string::npos) << said;
    EXPECT_NEAR(GetSlider(inst, c.name), c.readBack, 1e-6);
  }
  m.destruct(inst);
}

}  // namespace
