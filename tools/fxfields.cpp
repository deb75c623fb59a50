// fxfields: the analysis fields of Quarn TileShear as pictures, for users tuning their keying.
//
// A plug-in keeps its field textures to itself (the FFGL interface has no way to hand them out),
// so this tool does not load the plug-in file: it is built from the effect's own sources, and the
// render session of `fxhost render` drives that linked-in plug-in through its plugMain exactly as
// it drives a loaded one (same input sources, host time frame / fps, beat info, parameters by
// name). After every frame it reads the newest mask, motion and physics fields of the instance
// back as floats and writes them as PNGs, together with the effect's output (--output-dir),
// and/or one chosen field per frame scaled to the output size, beside the effect's picture or
// instead of it, as a PNG sequence or a clip (--view, --output).
//
//   fxfields --input IN --size WxH [--output-dir DIR] [--view V --output OUT [--layout L]]
//            [--frames N] [--fps F] [--start S] [--bpm B] [--preset FILE] [--set NAME=VALUE]...
//
// Exit codes as fxhost's: 0 success, 1 failure, 2 bad command line, 128 + N stopped by signal N.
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

#include "QfxVersion.h"
#include "effect/TileShear.h"
#include "host/commands/Cli.h"
#include "host/commands/Preset.h"
#include "host/commands/RenderJob.h"
#include "host/media/FramePattern.h"
#include "host/media/Image.h"
#include "host/media/InputSource.h"
#include "host/media/Subprocess.h"
#include "host/media/VideoIO.h"

// The two exports of the effect linked into this program, declared as a host sees them.
extern "C" fxhost::FFMixed plugMain(uint32_t functionCode, fxhost::FFMixed inputValue, fxhost::FFInstanceID instanceID);
extern "C" void SetLogCallback(fxhost::LogCallbackFunc callback);

namespace {

// Velocity of the body (field units per second) to grey: 0.5 + v * kVelocityScale, so a body
// crossing the whole picture in one second reaches the ends of the range.
constexpr float kVelocityScale = 0.5f;
// The spring's displacement is limited to 0.08 field units per axis.
constexpr float kDisplacementFull = 0.08f;

const char kUsage[] =
    "usage:\n"
    "  fxfields --input IN --size WxH [--output-dir DIR] [--view V --output OUT] [options]\n"
    "      Debugging view for tuning the keying: run Quarn TileShear in-process (built into\n"
    "      fxfields from the plug-in's own sources and driven as 'fxhost render' drives the\n"
    "      plug-in; no plug-in file is loaded).\n"
    "      --view mask|motion|physics|reveal writes that field of each frame (coloured as below;\n"
    "      reveal as motion) scaled to the output size, nearest texel, to OUT (as 'fxhost render'\n"
    "      writes: .png frames, .mp4, .mov, .webm, .gif); --layout beside (default: the picture left,\n"
    "      the field right, twice as wide) or only (the field alone). The reveal runs only with\n"
    "      Motion_Mode 'Motion' and Motion above 0; --view reveal sets them when needed and says so.\n"
    "      --output-dir DIR writes per frame (NNNN = frame number from 0000):\n"
    "        mask_NNNN.png       the subject mask the effect sees, as grey\n"
    "        mask_blur_NNNN.png  R = mask, G = small blur, B = large blur\n"
    "        motion_NNNN.png     R = motion history, G = raw motion of the frame, B = 0\n"
    "        physics_NNNN.png    R, G = 0.5 + body velocity x k, k = 0.5 (velocity in picture\n"
    "                            widths/heights per second, G grows upwards; clamped to 0..1);\n"
    "                            B = length of the spring displacement / 0.08\n"
    "        effect_NNNN.png     the effect's output, as 'fxhost render' writes it\n"
    "      Field pictures are 480 x max(16, round(480 * H / W)) pixels (outputs taller than 1:4:\n"
    "      fewer columns, at most 480 x 1920 texels), top row first. Options:\n"
    "      --input, --size, --frames, --fps, --start, --bpm, --set and --preset as for\n"
    "      'fxhost render' (parameter names as 'fxhost info' prints them for the plug-in).\n"
    "  --help, --version\n"
    "\n"
    "exit codes: 0 success, 1 failure (message on stderr), 2 bad command line, 130 or 143 stopped\n"
    "by Ctrl+C (SIGINT) or SIGTERM (the unfinished output is removed)\n";

int UsageError(const std::string& message) { return fxhost::UsageExit("fxfields", message); }
int Failure(const std::string& message) { return fxhost::FailureExit("fxfields", message); }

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

// Settings resolve exactly as 'render' resolves them: by name or display name, options by text or
// position, values checked against the ranges the plug-in reports.
bool ResolveSettings(const FieldsOptions& o, const fxhost::RenderSession& session,
                     std::vector<fxhost::ResolvedSetting>* out, std::string* err) {
  for (size_t i = 0; i < o.settings.size(); ++i) {
    fxhost::ResolvedSetting rs;
    if (!fxhost::ResolveSetting(session.Parameters(), session.DisplayNames(), o.settings[i].first,
                                o.settings[i].second, &rs, err)) {
      if (i < o.settingOrigins.size() && !o.settingOrigins[i].empty()) *err = o.settingOrigins[i] + ": " + *err;
      return false;
    }
    out->push_back(std::move(rs));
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
  for (int i = 1; i < argc; ++i) {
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
  else if (wantView && fxhost::OutputContainerFor(o->output) == nullptr)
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

// The reveal runs only while Motion_Mode is "Motion" and Motion is above 0.001; the reveal view
// turns it on (adding to the settings) when the command line leaves it off, and says so.
void EnableReveal(const std::vector<fxhost::ParameterInfo>& params, std::vector<fxhost::ResolvedSetting>* settings) {
  std::string changed;
  for (const char* name : {"Motion_Mode", "Motion"}) {
    for (const fxhost::ParameterInfo& p : params) {
      if (p.name != name) continue;
      float v = p.defaultValue;
      for (const fxhost::ResolvedSetting& rs : *settings) {
        if (rs.index == p.index) v = rs.value;
      }
      if (v > (std::strcmp(name, "Motion") == 0 ? 0.001f : 0.5f)) continue;
      fxhost::ResolvedSetting on;
      on.index = p.index;
      on.value = 1.0f;
      settings->push_back(on);
      changed += std::string(changed.empty() ? "" : ", ") + name + (std::strcmp(name, "Motion") == 0 ? "=1" : "=Motion");
    }
  }
  if (!changed.empty())
    std::fprintf(stderr,
                 "fxfields: --view reveal: set %s so that the motion reveal runs (the picture shows the effect "
                 "through its reveal)\n",
                 changed.c_str());
}

// The instance behind the session's plugMain: this program's own effect object.
IMAG_TileShear* LinkedEffect(const fxhost::RenderSession& session) {
  return dynamic_cast<IMAG_TileShear*>(static_cast<CFFGLPlugin*>(session.InstanceId()));
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("fxfields %s\n", QFX_VERSION_STRING);
      return 0;
    }
  }
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  fxhost::InstallInterruptHandler();
  FieldsOptions o;
  std::string err;
  bool fileErr = false;
  if (!ParseArguments(argc, argv, &o, &err, &fileErr)) return fileErr ? Failure(err) : UsageError(err);

  // Everything the command line can get wrong is checked before any file is written.
  fxhost::FramePattern checkPattern;
  if (o.view != View::kNone && !checkPattern.Parse(o.output, &err)) return UsageError(err);
  const fxhost::OutputContainer* container = fxhost::OutputContainerFor(o.output);
  if (checkPattern.HasNumber() && (container == nullptr || !container->Sequence()))
    return UsageError("a frame-number pattern is only for .png sequences");
  if (o.view != View::kNone && container != nullptr && !container->Sequence()) {
    fxhost::FfmpegTools tools;
    if (!fxhost::FindFfmpegTools(&tools, &err)) return Failure(err);
  }
  fxhost::InputSource input;
  if (!input.Open(o.input, o.width, o.height, &err)) return Failure(err);

  // The session sets FX_DEMO_CLOCK, so the effect's clock follows host time as in 'render' and
  // the pictures repeat run after run.
  fxhost::SessionOptions so;
  so.pluginPath = "Quarn TileShear (built in)";
  so.linkedPlugMain = &plugMain;
  so.linkedSetLogCallback = &SetLogCallback;
  so.width = o.width;
  so.height = o.height;
  so.bpm = o.bpm;
  fxhost::RenderSession session;
  if (!session.Open(so, &err)) return Failure(err);
  IMAG_TileShear* const linked = LinkedEffect(session);
  if (linked == nullptr) return Failure("the built-in effect gave no instance of its own class");
  std::vector<fxhost::ResolvedSetting> settings;
  if (!ResolveSettings(o, session, &settings, &err)) return UsageError(err);
  if (o.view == View::kReveal) EnableReveal(session.Parameters(), &settings);
  if (!session.SetParameters(settings, &err)) return Failure(err);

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
    const double clipTime = f / o.fps;
    if (!input.Frame(f, clipTime, &frame, &err)) return Failure(err);
    // The frame as 'render' draws it; the session leaves the context current for the readback.
    if (!session.RenderFrame(&frame, o.start + clipTime, &effect, &err)) return Failure(err);

    const qfx::AnalysisFields& fields = linked->Fields();
    if (!ReadField(fields.MaskTexture(), &mask) || !ReadField(fields.PhysTexture(), &phys))
      return Failure("cannot read back the fields of frame " + std::to_string(f));
    const bool haveMotion = fields.MotionTexture() != 0;
    if (haveMotion && !ReadField(fields.MotionTexture(), &motion))
      return Failure("cannot read back the motion field of frame " + std::to_string(f));
    if (!haveMotion && o.view == View::kMotion) return Failure("the effect has no motion field");
    if (o.view == View::kReveal && !ReadField(fields.RevealTexture(), &reveal))
      return Failure("the effect made no reveal field in frame " + std::to_string(f));

    if (!o.outputDir.empty()) {
      if (!haveMotion && !warnedNoMotion) {
        std::fprintf(stderr, "fxfields: the effect has no motion field; no motion_*.png written\n");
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
    std::fprintf(stderr, "fxfields: wrote the fields of %d frame(s) (%dx%d) to %s\n", o.frames, mask.width,
                 mask.height, o.outputDir.c_str());
  if (o.view != View::kNone)
    std::fprintf(stderr, "fxfields: wrote the %s view of %d frame(s) to %s\n", ViewName(o.view),
                 o.frames, o.output.c_str());
  return 0;
}
