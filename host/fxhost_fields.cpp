// fxhost fields: the analysis fields of Quarn TileShear as pictures, for users tuning their keying.
//
// A plug-in keeps its field textures to itself (the FFGL interface has no way to hand them out),
// so this command does not load the plug-in: it builds the effect class in-process from the same
// sources and drives it frame by frame exactly as `fxhost render` drives the plug-in (same input
// sources, host time frame / fps, beat info, parameters by name). After every frame it reads the
// newest mask, motion and physics fields back as floats and writes them as PNGs, together with
// the effect's output.
//
// This file is part of the fxhost executable only: the host library never links the framework.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "effect/TileShear.h"
#include "ffgl/GLLoader.h"
#include "ffgl/Log.h"
#include "host/Cli.h"
#include "host/GLContext.h"
#include "host/FrameIO.h"
#include "host/Image.h"
#include "host/InputSource.h"

int RunFieldsCommand(int argc, char** argv);

namespace {

// Velocity of the body (field units per second) to grey: 0.5 + v * kVelocityScale, so a body
// crossing the whole picture in one second reaches the ends of the range.
constexpr float kVelocityScale = 0.5f;
// The spring's displacement is limited to 0.08 field units per axis.
constexpr float kDisplacementFull = 0.08f;

int UsageError(const std::string& message) {
  std::fprintf(stderr, "fxhost: %s (try --help)\n", message.c_str());
  return 2;
}

int Failure(const std::string& message) {
  std::fprintf(stderr, "fxhost: %s\n", message.c_str());
  return 1;
}

struct FieldsOptions {
  std::string input;
  std::string outputDir;
  int width = 0, height = 0;
  int frames = 1;
  double fps = 30.0;
  double bpm = 120.0;
  std::vector<std::pair<std::string, std::string>> settings;
};

// The effect's messages (GLSL compiler logs) on stderr, like the plug-in's in 'render'.
void EchoEffectLog(const char* message) {
  if (message) std::fprintf(stderr, "[effect] %s\n", message);
}

// What `fxhost info` would report for the instance's parameters, so that --set resolves names,
// option names and ranges exactly as 'render' does.
std::vector<fxhost::ParameterInfo> DescribeParameters(const CFFGLPluginManager& inst) {
  std::vector<fxhost::ParameterInfo> out;
  for (size_t i = 0; i < inst.GetNumParams(); ++i) {
    const ffglqs::Param* p = inst.GetParam(i);
    fxhost::ParameterInfo info;
    info.index = static_cast<uint32_t>(i);
    info.name = p->GetName();
    info.type = p->GetType();
    info.defaultValue = p->GetDefault();
    info.hasRange = true;
    if (p->GetType() == FF_TYPE_OPTION) {
      const size_t n = p->GetNumElements();
      info.min = 0.0f;
      info.max = n > 1 ? static_cast<float>(n - 1) : 0.0f;
      for (size_t e = 0; e < n; ++e) info.options.push_back({p->GetElementName(e), p->GetElementValue(e)});
    } else {
      const RangeStruct r = p->GetRange();
      info.min = r.min;
      info.max = r.max;
    }
    out.push_back(std::move(info));
  }
  return out;
}

bool ResolveSettings(const FieldsOptions& o, const std::vector<fxhost::ParameterInfo>& params,
                     std::vector<std::pair<uint32_t, float>>* out, std::string* err) {
  std::map<std::string, const fxhost::ParameterInfo*> byName;
  for (const fxhost::ParameterInfo& p : params) byName.emplace(p.name, &p);
  for (const auto& [name, value] : o.settings) {
    auto it = byName.find(name);
    if (it == byName.end()) {
      *err = "unknown parameter '" + name + "' (see 'fxhost info' on the plug-in)";
      return false;
    }
    const fxhost::ParameterInfo& p = *it->second;
    if (fxhost::IsTextParameterType(p.type) || p.type == fxhost::kTypeBuffer) {
      *err = "parameter '" + name + "' cannot be set from the command line";
      return false;
    }
    float v = 0.0f;
    if (!fxhost::ResolveParameterValue(p, value, &v, err)) return false;
    out->emplace_back(p.index, v);
  }
  return true;
}

// "DIR/name_0007.png"; at least four digits, more when the frame count needs them.
std::string FieldPath(const std::string& dir, const char* name, int frame, int frames) {
  int width = 4;
  for (int n = frames - 1; n >= 10000; n /= 10) ++width;
  std::string digits = std::to_string(frame);
  if (static_cast<int>(digits.size()) < width) digits.insert(0, width - digits.size(), '0');
  std::string path = dir;
  if (!path.empty() && path.back() != '/') path += '/';
  return path + name + "_" + digits + ".png";
}

uint8_t ToByte(float v) {
  if (!(v > 0.0f)) return 0;  // also NaN
  if (v >= 1.0f) return 255;
  return static_cast<uint8_t>(std::lround(v * 255.0f));
}

// A field read back as RGBA floats, row 0 = bottom (GL order).
struct FieldPixels {
  int width = 0, height = 0;
  std::vector<float> px;
  const float* At(int x, int y) const { return &px[(static_cast<size_t>(y) * width + x) * 4]; }
};

// Reads level 0 of `texture` as RGBA floats. The buffer is sized from the texture itself, so a
// field of an unexpected size is read whole instead of overrunning. Leaves unit 0 active with
// its previous binding.
bool ReadField(GLuint texture, FieldPixels* out) {
  if (texture == 0) return false;
  GLint previousUnit = 0, previousTexture = 0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &previousUnit);
  glActiveTexture(GL_TEXTURE0);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
  glBindTexture(GL_TEXTURE_2D, texture);
  GLint w = 0, h = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
  bool ok = w > 0 && h > 0;
  if (ok) {
    out->width = w;
    out->height = h;
    out->px.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, out->px.data());
    ok = glGetError() == GL_NO_ERROR;
  }
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previousTexture));
  glActiveTexture(static_cast<GLenum>(previousUnit));
  return ok;
}

// Field to opaque picture, top row first; `map` turns one RGBA texel into RGB in 0..1.
template <typename Map>
void FieldToImage(const FieldPixels& field, Map map, fxhost::Image* img) {
  img->Resize(field.width, field.height);
  for (int y = 0; y < field.height; ++y) {
    for (int x = 0; x < field.width; ++x) {
      float rgb[3] = {0.0f, 0.0f, 0.0f};
      map(field.At(x, y), rgb);
      uint8_t* p = img->Pixel(x, field.height - 1 - y);
      p[0] = ToByte(rgb[0]);
      p[1] = ToByte(rgb[1]);
      p[2] = ToByte(rgb[2]);
      p[3] = 255;
    }
  }
}

bool ParseArguments(int argc, char** argv, FieldsOptions* o, std::string* err) {
  bool haveSize = false, haveInput = false, haveDir = false;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a != "--input" && a != "--output-dir" && a != "--size" && a != "--frames" && a != "--fps" &&
        a != "--bpm" && a != "--set") {
      *err = "unknown argument '" + a + "'";
      return false;
    }
    if (i + 1 >= argc) {
      *err = a + " needs a value";
      return false;
    }
    const std::string v = argv[++i];
    if (a == "--input") {
      o->input = v;
      haveInput = !v.empty();
    } else if (a == "--output-dir") {
      o->outputDir = v;
      haveDir = !v.empty();
    } else if (a == "--size") {
      if (!fxhost::ParseSize(v, &o->width, &o->height, err)) return false;
      haveSize = true;
    } else if (a == "--frames") {
      if (!fxhost::ParseCount(v, &o->frames, err)) {
        *err = "--frames: " + *err;
        return false;
      }
    } else if (a == "--fps" || a == "--bpm") {
      double d = 0.0;
      if (!fxhost::ParseNumber(v, &d, err)) {
        *err = a + ": " + *err;
        return false;
      }
      if (d <= 0.0) {
        *err = a + " must be above 0";
        return false;
      }
      (a == "--fps" ? o->fps : o->bpm) = d;
    } else {
      std::string name, value;
      if (!fxhost::ParseSetting(v, &name, &value, err)) return false;
      o->settings.emplace_back(name, value);
    }
  }
  if (!haveInput) *err = "--input is required";
  else if (!haveDir) *err = "--output-dir is required";
  else if (!haveSize) *err = "--size is required";
  return haveInput && haveDir && haveSize;
}

// Everything the command holds, torn down in the order a host tears down a plug-in.
struct FieldsSession {
  std::unique_ptr<IMAG_TileShear> effect;
  bool glStarted = false;
  fxhost::GLContext ctx;
  fxhost::FrameIO io;

  ~FieldsSession() {
    if (ctx.Valid()) {
      ctx.MakeCurrent();
      if (glStarted) {
        io.BindOutput();
        effect->DeInitGL();
      }
      io.Release();
    }
    effect.reset();  // no GL in destructors
    ctx.Destroy();
    ffgl::SetHostLogCallback(nullptr);
  }
};

}  // namespace

int RunFieldsCommand(int argc, char** argv) {
  FieldsOptions o;
  std::string err;
  if (!ParseArguments(argc, argv, &o, &err)) return UsageError("fields: " + err);

  // Everything the command line can get wrong is checked before any file is written.
  FieldsSession s;
  ffgl::SetHostLogCallback(&EchoEffectLog);
  s.effect = std::make_unique<IMAG_TileShear>();
  std::vector<std::pair<uint32_t, float>> settings;
  if (!ResolveSettings(o, DescribeParameters(*s.effect), &settings, &err)) return UsageError(err);
  fxhost::InputSource input;
  if (!input.Open(o.input, o.width, o.height, &err)) return Failure(err);

  if (!s.ctx.Create(&err)) return Failure(err);
  if (!ffglex::LoadGLEntryPoints()) return Failure("cannot load the GL entry points for the effect");
  if (!s.io.CreateOutput(o.width, o.height, &err)) return Failure(err);
  s.io.BindOutput();
  FFGLViewportStruct viewport{0, 0, static_cast<uint32_t>(o.width), static_cast<uint32_t>(o.height)};
  // A failed InitGL has already released what it made.
  if (s.effect->InitGL(&viewport) != FF_SUCCESS) return Failure("the effect failed its GL initialisation");
  s.glStarted = true;
  for (const auto& [index, value] : settings) {
    if (s.effect->SetFloatParameter(index, value) != FF_SUCCESS)
      return Failure("the effect refused the value of parameter '" + s.effect->GetParam(index)->GetName() + "'");
  }

  fxhost::Image frame, picture;
  FieldPixels mask, motion, phys;
  bool warnedNoMotion = false;
  for (int f = 0; f < o.frames; ++f) {
    const double time = f / o.fps;
    const double beats = time * o.bpm / 60.0 / 4.0;
    s.effect->SetHostTime(time);
    s.effect->SetBeatInfo(static_cast<float>(o.bpm), static_cast<float>(beats - std::floor(beats)));
    if (!input.Frame(f, time, &frame, &err)) return Failure(err);
    if (!s.io.UploadInput(frame, /*pad=*/false, &err)) return Failure(err);
    const fxhost::TextureStruct* hostTexture = s.io.InputTexture();
    FFGLTextureStruct texture{hostTexture->Width, hostTexture->Height, hostTexture->HardwareWidth,
                              hostTexture->HardwareHeight, hostTexture->Handle};
    FFGLTextureStruct* inputs[1] = {&texture};
    ProcessOpenGLStruct process{1, inputs, s.io.OutputFbo()};
    s.io.ClearOutput();
    if (s.effect->ProcessOpenGL(&process) != FF_SUCCESS)
      return Failure("the effect failed to process frame " + std::to_string(f));

    const qfx::AnalysisFields& fields = s.effect->Fields();
    if (!ReadField(fields.MaskTexture(), &mask) || !ReadField(fields.PhysTexture(), &phys))
      return Failure("cannot read back the fields of frame " + std::to_string(f));
    const bool haveMotion = fields.MotionTexture() != 0;
    if (haveMotion && !ReadField(fields.MotionTexture(), &motion))
      return Failure("cannot read back the motion field of frame " + std::to_string(f));
    if (!haveMotion && !warnedNoMotion) {
      std::fprintf(stderr, "fxhost: the effect has no motion field; no motion_*.png written\n");
      warnedNoMotion = true;
    }

    FieldToImage(mask, [](const float* t, float* rgb) { rgb[0] = rgb[1] = rgb[2] = t[0]; }, &picture);
    if (!fxhost::WritePngAtomic(FieldPath(o.outputDir, "mask", f, o.frames), picture, &err)) return Failure(err);
    FieldToImage(mask, [](const float* t, float* rgb) { std::copy(t, t + 3, rgb); }, &picture);
    if (!fxhost::WritePngAtomic(FieldPath(o.outputDir, "mask_blur", f, o.frames), picture, &err))
      return Failure(err);
    if (haveMotion) {
      FieldToImage(motion,
                   [](const float* t, float* rgb) {
                     rgb[0] = t[0];  // history
                     rgb[1] = t[1];  // raw motion of this frame
                   },
                   &picture);
      if (!fxhost::WritePngAtomic(FieldPath(o.outputDir, "motion", f, o.frames), picture, &err)) return Failure(err);
    }
    FieldToImage(phys,
                 [](const float* t, float* rgb) {
                   rgb[0] = 0.5f + t[0] * kVelocityScale;
                   rgb[1] = 0.5f + t[1] * kVelocityScale;
                   rgb[2] = std::sqrt(t[2] * t[2] + t[3] * t[3]) / kDisplacementFull;
                 },
                 &picture);
    if (!fxhost::WritePngAtomic(FieldPath(o.outputDir, "physics", f, o.frames), picture, &err)) return Failure(err);

    if (!s.io.ReadOutput(&picture)) return Failure("cannot read back the output of frame " + std::to_string(f));
    fxhost::Unpremultiply(&picture);
    if (!fxhost::WritePngAtomic(FieldPath(o.outputDir, "effect", f, o.frames), picture, &err)) return Failure(err);
  }
  std::fprintf(stderr, "fxhost: wrote the fields of %d frame(s) (%dx%d) to %s\n", o.frames, mask.width,
               mask.height, o.outputDir.c_str());
  return 0;
}
