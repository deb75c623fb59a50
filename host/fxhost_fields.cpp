// fxhost fields: the analysis fields of Quarn TileShear as pictures, for users tuning their keying.
//
// A plug-in keeps its field textures to itself (the FFGL interface has no way to hand them out),
// so this command does not load the plug-in: it builds the effect class in-process from the same
// sources and drives it frame by frame exactly as `fxhost render` drives the plug-in (same input
// sources, host time frame / fps, beat info, parameters by name). After every frame it reads the
// newest mask, motion and physics fields back as floats and writes them as PNGs, together with
// the effect's output (--output-dir), and/or one chosen field per frame scaled to the output size,
// beside the effect's picture or instead of it, as a PNG sequence or a clip (--view, --output).
//
// This file is part of the fxhost executable only: the host library never links the framework.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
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
#include "host/Preset.h"
#include "host/Subprocess.h"
#include "host/VideoIO.h"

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
  // After SIGINT or SIGTERM every failure is its doing (the children are ended at once).
  const int sig = fxhost::InterruptSignal();
  std::fprintf(stderr, "fxhost: %s\n", sig != 0 ? fxhost::InterruptText().c_str() : message.c_str());
  return sig != 0 ? 128 + sig : 1;
}

enum class View { kNone, kMask, kMotion, kPhysics, kReveal };
enum class Layout { kBeside, kOnly };

struct FieldsOptions {
  std::string input;
  std::string outputDir;  // the per-field dump; empty: none
  View view = View::kNone;
  Layout layout = Layout::kBeside;
  std::string output;     // the view: PNG path or pattern, or a clip (.mp4, .mov, .webm, .gif)
  int width = 0, height = 0;
  int frames = 1;
  double fps = 30.0;
  double start = 0.0;  // host time of frame 0
  double bpm = 120.0;
  std::vector<std::pair<std::string, std::string>> settings;  // --set and --preset lines, in order
  std::vector<std::string> settingOrigins;                    // "look.preset:3" for preset lines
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

// Settings resolve exactly as 'render' resolves them for the plug-in: by name or display name,
// options by text or position, values checked against the ranges.
bool ResolveSettings(const FieldsOptions& o, const CFFGLPluginManager& inst,
                     std::vector<std::pair<uint32_t, float>>* out, std::string* err) {
  const std::vector<fxhost::ParameterInfo> params = DescribeParameters(inst);
  std::vector<std::string> displayNames;
  for (const fxhost::ParameterInfo& p : params) displayNames.push_back(inst.GetParam(p.index)->GetDisplayName());
  for (size_t i = 0; i < o.settings.size(); ++i) {
    fxhost::ResolvedSetting rs;
    const bool ok = fxhost::ResolveSetting(params, displayNames, o.settings[i].first, o.settings[i].second, &rs, err);
    if (ok && rs.isText) *err = "parameter '" + params[rs.index].name + "' cannot be set from the command line";
    if (!ok || rs.isText) {
      if (i < o.settingOrigins.size() && !o.settingOrigins[i].empty()) *err = o.settingOrigins[i] + ": " + *err;
      return false;
    }
    out->emplace_back(rs.index, rs.value);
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

bool ParseView(const std::string& v, View* view) {
  static const std::pair<const char*, View> kViews[] = {
      {"mask", View::kMask}, {"motion", View::kMotion}, {"physics", View::kPhysics}, {"reveal", View::kReveal}};
  for (const auto& [name, value] : kViews) {
    if (v == name) {
      *view = value;
      return true;
    }
  }
  return false;
}

const char* ViewName(View view) {
  switch (view) {
    case View::kMask: return "mask";
    case View::kMotion: return "motion";
    case View::kPhysics: return "physics";
    case View::kReveal: return "reveal";
    case View::kNone: break;
  }
  return "no";
}

// False with *err for a bad command line; a preset file that cannot be read sets *fileErr.
bool ParseArguments(int argc, char** argv, FieldsOptions* o, std::string* err, bool* fileErr) {
  bool haveSize = false, haveInput = false, haveLayout = false;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a != "--input" && a != "--output-dir" && a != "--output" && a != "--view" && a != "--layout" &&
        a != "--size" && a != "--frames" && a != "--fps" && a != "--bpm" && a != "--start" && a != "--set" &&
        a != "--preset") {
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
    } else if (a == "--output") {
      o->output = v;
    } else if (a == "--view") {
      if (!ParseView(v, &o->view)) {
        *err = "--view must be mask, motion, physics or reveal, not '" + v + "'";
        return false;
      }
    } else if (a == "--layout") {
      if (v != "beside" && v != "only") {
        *err = "--layout must be beside or only, not '" + v + "'";
        return false;
      }
      o->layout = v == "beside" ? Layout::kBeside : Layout::kOnly;
      haveLayout = true;
    } else if (a == "--size") {
      if (!fxhost::ParseSize(v, &o->width, &o->height, err)) return false;
      haveSize = true;
    } else if (a == "--frames") {
      if (!fxhost::ParseCount(v, &o->frames, err)) {
        *err = "--frames: " + *err;
        return false;
      }
    } else if (a == "--preset") {
      if (!fxhost::AppendPresetSettings(v, &o->settings, &o->settingOrigins, err)) {
        *fileErr = true;
        return false;
      }
    } else if (a == "--fps" || a == "--bpm" || a == "--start") {
      if (!fxhost::ParseTimeOption(a, v, &o->start, &o->fps, &o->bpm, err)) return false;
    } else {
      std::string name, value;
      if (!fxhost::ParseSetting(v, &name, &value, err)) return false;
      o->settings.emplace_back(name, value);
    }
  }
  const bool wantView = o->view != View::kNone;
  if (!haveInput) *err = "--input is required";
  else if (!haveSize) *err = "--size is required";
  else if (o->outputDir.empty() && !wantView) *err = "--output-dir or --view with --output is required";
  else if (wantView && o->output.empty()) *err = "--view needs --output";
  else if (!wantView && !o->output.empty()) *err = "--output needs --view (mask, motion, physics or reveal)";
  else if (!wantView && haveLayout) *err = "--layout needs --view";
  else if (wantView && fxhost::VideoFormatForPath(o->output) == fxhost::VideoFormat::kUnknown)
    *err = "--output must end in .png (a picture or a numbered sequence), .mp4, .mov, .webm or .gif";
  else if (wantView && o->layout == Layout::kBeside && 2 * o->width > fxhost::kMaxSide)
    *err = "--layout beside doubles the width: " + std::to_string(o->width) + " x 2 is over " +
           std::to_string(fxhost::kMaxSide) + " pixels";
  else return true;
  return false;
}

// Scales `src` to w x h, nearest texel: output pixel x samples source column
// floor((x + 0.5) * src.width / w), rows the same, so every output pixel shows one field texel.
void ScaleNearest(const fxhost::Image& src, int w, int h, fxhost::Image* out) {
  out->Resize(w, h);
  for (int y = 0; y < h; ++y) {
    const int sy = static_cast<int>((2 * static_cast<int64_t>(y) + 1) * src.height / (2 * static_cast<int64_t>(h)));
    for (int x = 0; x < w; ++x) {
      const int sx = static_cast<int>((2 * static_cast<int64_t>(x) + 1) * src.width / (2 * static_cast<int64_t>(w)));
      std::memcpy(out->Pixel(x, y), src.Pixel(sx, sy), 4);
    }
  }
}

// Copies `src` into `dst` with its top-left at (x0, 0).
void Blit(const fxhost::Image& src, int x0, fxhost::Image* dst) {
  for (int y = 0; y < src.height && y < dst->height; ++y)
    std::memcpy(dst->Pixel(x0, y), src.Pixel(0, y), static_cast<size_t>(src.width) * 4);
}

// The field pictures, as the dump writes them and as the views show them.
void MaskPicture(const FieldPixels& f, fxhost::Image* img) {
  FieldToImage(f, [](const float* t, float* rgb) { rgb[0] = rgb[1] = rgb[2] = t[0]; }, img);
}
void MaskBlurPicture(const FieldPixels& f, fxhost::Image* img) {
  FieldToImage(f, [](const float* t, float* rgb) { std::copy(t, t + 3, rgb); }, img);
}
// Motion and reveal fields: R history, G raw motion of the frame, B 0.
void MotionPicture(const FieldPixels& f, fxhost::Image* img) {
  FieldToImage(f,
               [](const float* t, float* rgb) {
                 rgb[0] = t[0];
                 rgb[1] = t[1];
               },
               img);
}
void PhysicsPicture(const FieldPixels& f, fxhost::Image* img) {
  FieldToImage(f,
               [](const float* t, float* rgb) {
                 rgb[0] = 0.5f + t[0] * kVelocityScale;
                 rgb[1] = 0.5f + t[1] * kVelocityScale;
                 rgb[2] = std::sqrt(t[2] * t[2] + t[3] * t[3]) / kDisplacementFull;
               },
               img);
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

// The reveal runs only while Motion_Mode is "Motion" and Motion is above 0.001; the reveal view
// turns it on (adding to the settings) when the command line leaves it off, and says so.
void EnableReveal(const CFFGLPluginManager& inst, std::vector<std::pair<uint32_t, float>>* settings) {
  std::string changed;
  for (const char* name : {"Motion_Mode", "Motion"}) {
    for (size_t i = 0; i < inst.GetNumParams(); ++i) {
      if (inst.GetParam(i)->GetName() != name) continue;
      float v = inst.GetParam(i)->GetDefault();
      for (const auto& [index, value] : *settings) {
        if (index == i) v = value;
      }
      if (v > (std::strcmp(name, "Motion") == 0 ? 0.001f : 0.5f)) continue;
      settings->emplace_back(static_cast<uint32_t>(i), 1.0f);
      changed += std::string(changed.empty() ? "" : ", ") + name + (std::strcmp(name, "Motion") == 0 ? "=1" : "=Motion");
    }
  }
  if (!changed.empty())
    std::fprintf(stderr,
                 "fxhost: --view reveal: set %s so that the motion reveal runs (the picture shows the effect "
                 "through its reveal)\n",
                 changed.c_str());
}

}  // namespace

int RunFieldsCommand(int argc, char** argv) {
  FieldsOptions o;
  std::string err;
  bool fileErr = false;
  if (!ParseArguments(argc, argv, &o, &err, &fileErr)) return fileErr ? Failure(err) : UsageError("fields: " + err);
  // The effect's clock follows host time, as in 'render', so the pictures repeat run after run.
  fxhost::SetEnv("FX_DEMO_CLOCK", "1");

  // Everything the command line can get wrong is checked before any file is written.
  FieldsSession s;
  ffgl::SetHostLogCallback(&EchoEffectLog);
  s.effect = std::make_unique<IMAG_TileShear>();
  std::vector<std::pair<uint32_t, float>> settings;
  if (!ResolveSettings(o, *s.effect, &settings, &err)) return UsageError(err);
  if (o.view == View::kReveal) EnableReveal(*s.effect, &settings);
  fxhost::FramePattern checkPattern;
  if (o.view != View::kNone && !checkPattern.Parse(o.output, &err)) return UsageError("fields: " + err);
  if (checkPattern.HasNumber() && fxhost::VideoFormatForPath(o.output) != fxhost::VideoFormat::kPng)
    return UsageError("fields: a frame-number pattern is only for .png sequences");
  if (o.view != View::kNone && fxhost::FormatNeedsFfmpeg(fxhost::VideoFormatForPath(o.output))) {
    fxhost::FfmpegTools tools;
    if (!fxhost::FindFfmpegTools(&tools, &err)) return Failure(err);
  }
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

  const bool beside = o.layout == Layout::kBeside;
  // The view goes through the clip writer, which leaves nothing under the output's name unless
  // every frame was written.
  fxhost::VideoWriter view;
  if (o.view != View::kNone) {
    fxhost::VideoOutputOptions vo;
    vo.path = o.output;
    vo.width = beside ? 2 * o.width : o.width;
    vo.height = o.height;
    vo.fps = o.fps;
    vo.frames = o.frames;
    if (!view.Open(vo, &err)) return Failure(err);
  }

  fxhost::Image frame, picture, effect, fieldPicture, scaled, composed;
  FieldPixels mask, motion, phys, reveal;
  bool warnedNoMotion = false;
  for (int f = 0; f < o.frames; ++f) {
    if (fxhost::InterruptSignal() != 0) return Failure("");
    const double clipTime = f / o.fps, time = o.start + clipTime;
    const double beats = time * o.bpm / 60.0 / 4.0;
    s.effect->SetHostTime(time);
    s.effect->SetBeatInfo(static_cast<float>(o.bpm), static_cast<float>(beats - std::floor(beats)));
    if (!input.Frame(f, clipTime, &frame, &err)) return Failure(err);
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
    if (!haveMotion && o.view == View::kMotion) return Failure("the effect has no motion field");
    if (o.view == View::kReveal && !ReadField(fields.RevealTexture(), &reveal))
      return Failure("the effect made no reveal field in frame " + std::to_string(f));
    if (!s.io.ReadOutput(&effect)) return Failure("cannot read back the output of frame " + std::to_string(f));
    fxhost::Unpremultiply(&effect);

    if (!o.outputDir.empty()) {
      if (!haveMotion && !warnedNoMotion) {
        std::fprintf(stderr, "fxhost: the effect has no motion field; no motion_*.png written\n");
        warnedNoMotion = true;
      }
      MaskPicture(mask, &picture);
      if (!fxhost::WritePngAtomic(FieldPath(o.outputDir, "mask", f, o.frames), picture, &err)) return Failure(err);
      MaskBlurPicture(mask, &picture);
      if (!fxhost::WritePngAtomic(FieldPath(o.outputDir, "mask_blur", f, o.frames), picture, &err))
        return Failure(err);
      if (haveMotion) {
        MotionPicture(motion, &picture);
        if (!fxhost::WritePngAtomic(FieldPath(o.outputDir, "motion", f, o.frames), picture, &err))
          return Failure(err);
      }
      PhysicsPicture(phys, &picture);
      if (!fxhost::WritePngAtomic(FieldPath(o.outputDir, "physics", f, o.frames), picture, &err))
        return Failure(err);
      if (!fxhost::WritePngAtomic(FieldPath(o.outputDir, "effect", f, o.frames), effect, &err)) return Failure(err);
    }

    if (o.view != View::kNone) {
      switch (o.view) {
        case View::kMask: MaskPicture(mask, &fieldPicture); break;
        case View::kMotion: MotionPicture(motion, &fieldPicture); break;
        case View::kPhysics: PhysicsPicture(phys, &fieldPicture); break;
        case View::kReveal: MotionPicture(reveal, &fieldPicture); break;
        case View::kNone: break;
      }
      ScaleNearest(fieldPicture, o.width, o.height, &scaled);
      const fxhost::Image* out = &scaled;
      if (beside) {
        composed.Resize(2 * o.width, o.height);
        Blit(effect, 0, &composed);
        Blit(scaled, o.width, &composed);
        out = &composed;
      }
      if (!view.Write(*out, &err)) return Failure(err);
    }
  }
  if (o.view != View::kNone && !view.Finish(&err)) return Failure(err);
  if (!o.outputDir.empty())
    std::fprintf(stderr, "fxhost: wrote the fields of %d frame(s) (%dx%d) to %s\n", o.frames, mask.width,
                 mask.height, o.outputDir.c_str());
  if (o.view != View::kNone)
    std::fprintf(stderr, "fxhost: wrote the %s view of %d frame(s) to %s\n", ViewName(o.view),
                 o.frames, o.output.c_str());
  return 0;
}
