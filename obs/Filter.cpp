#include "obs/Filter.h"

#include <atomic>
#include <cmath>
#include <graphics/vec4.h>
#include <mutex>
#include <obs-module.h>
#include <string>
#include <vector>

#include "obs/GLState.h"
#include "obs/Plugin.h"

namespace qfx_obs {
namespace {

constexpr const char* kFilterId = "quarn_tileshear_filter";
constexpr const char* kDisplayName = "Quarn TileShear";
constexpr double kBpm = 120.0;  // the beat information fxhost sends by default

struct Filter {
  obs_source_t* context = nullptr;

  std::mutex mutex;           // guards `values`: settings arrive on other threads
  std::vector<float> values;  // per parameter, the plug-in's value

  // Graphics thread (or under the graphics lock) only.
  fxhost::PluginInstance effect{Plugin::Instance().Library()};
  std::vector<float> pending;  // `values` as copied for this frame
  std::vector<float> sent;     // what the FFGL instance has
  gs_texrender_t* input = nullptr;
  gs_texture_t* output = nullptr;
  GLuint fbo = 0;
  uint32_t width = 0, height = 0;  // of `output`, the framebuffer and the instance
  bool haveBase = false;
  uint64_t baseTime = 0;  // OBS's video frame time of the first frame, ns
  bool haveFrame = false;
  uint64_t frameTime = 0;  // the video frame `output` holds
  bool failed = false;     // reported once; the filter passes its input through from then on
  bool glErrorReported = false;
};

bool OpenGLRenderer() { return gs_get_device_type() == GS_DEVICE_OPENGL; }

void ReportNotOpenGL() {
  static std::atomic<bool> reported{false};
  if (reported.exchange(true)) return;
  blog(LOG_WARNING,
       "[Quarn TileShear] the effect runs in OBS's OpenGL renderer and this OBS renders with "
       "Direct3D: the filter passes its input through");
}

void Fail(Filter& f, const std::string& why) {
  if (f.failed) return;
  f.failed = true;
  blog(LOG_ERROR, "[Quarn TileShear] %s; the filter on '%s' passes its input through", why.c_str(),
       obs_source_get_name(obs_filter_get_parent(f.context)));
}

void ReadSettings(Filter& f, obs_data_t* settings) {
  const std::vector<Param>& params = Plugin::Instance().Params();
  std::lock_guard<std::mutex> lock(f.mutex);
  for (size_t i = 0; i < params.size(); ++i) {
    const Param& p = params[i];
    const char* key = p.key.c_str();
    float value = p.defaultValue;
    switch (p.kind) {
      case Param::Kind::kOption:
        if (!Plugin::OptionValue(p, obs_data_get_string(settings, key), &value)) value = p.defaultValue;
        break;
      case Param::Kind::kToggle:
        value = obs_data_get_bool(settings, key) ? p.max : p.min;
        break;
      case Param::Kind::kInteger:
        value = Plugin::RangeValue(p, static_cast<double>(obs_data_get_int(settings, key)));
        break;
      case Param::Kind::kSlider:
        value = Plugin::RangeValue(p, obs_data_get_double(settings, key));
        break;
    }
    f.values[i] = value;
  }
}

// --- GL work, on the graphics thread

// 1. The filter's input into `f.input`, as OBS's own filters draw theirs, with the projection
// turned over so that the texture's first row is the picture's bottom row.
//
// The texture is GS_RGBA, an sRGB texture: OBS's sources sample their pictures as linear light
// and write with sRGB encoding on (image sources always do), so only an sRGB target holds the
// picture's own 8-bit values; in a UNORM one they would be linear light, darker. The plug-in
// samples it with sRGB decoding off (RunEffect), so it gets those values, as fxhost hands them.
bool RenderInput(Filter& f, obs_source_t* target, obs_source_t* parent, uint32_t cx, uint32_t cy) {
  if (f.input == nullptr) f.input = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
  if (f.input == nullptr) return false;
  gs_texrender_reset(f.input);
  if (!gs_texrender_begin(f.input, cx, cy)) return false;
  // Sources that are not sRGB-aware draw their stored values unconverted, as into any filter's.
  const bool linear = gs_set_linear_srgb(false);
  struct vec4 clear;
  vec4_zero(&clear);
  gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
  gs_ortho(0.0f, static_cast<float>(cx), static_cast<float>(cy), 0.0f, -100.0f, 100.0f);
  gs_blend_state_push();
  gs_blend_function_separate(GS_BLEND_SRCALPHA, GS_BLEND_INVSRCALPHA, GS_BLEND_ONE, GS_BLEND_INVSRCALPHA);
  const uint32_t flags = obs_source_get_output_flags(target);
  const bool customDraw = (flags & OBS_SOURCE_CUSTOM_DRAW) != 0;
  const bool async = (flags & OBS_SOURCE_ASYNC) != 0;
  if (target == parent && !customDraw && !async)
    obs_source_default_render(target);
  else
    obs_source_video_render(target);
  gs_blend_state_pop();
  gs_set_linear_srgb(linear);
  gs_texrender_end(f.input);
  return gs_texrender_get_texture(f.input) != nullptr;
}

GLuint GLName(gs_texture_t* texture) {
  const void* obj = texture != nullptr ? gs_texture_get_obj(texture) : nullptr;
  return obj != nullptr ? *static_cast<const GLuint*>(obj) : 0;
}

// FF_DEINSTANTIATE_GL and the framebuffer; needs the caller's state saved (it binds).
void ReleaseEffectGL(Filter& f) {
  if (f.effect.Valid()) {
    SetPluginDefaults(f.fbo, static_cast<int>(f.width), static_cast<int>(f.height));
    f.effect.Deinstantiate();
  }
  if (f.fbo != 0) {
    GL().BindFramebuffer(GL_FRAMEBUFFER, 0);
    GL().DeleteFramebuffers(1, &f.fbo);
    f.fbo = 0;
  }
}

// 2. and 3.: the plug-in draws the frame at `now` into `f.output`.
bool RunEffect(Filter& f, uint32_t cx, uint32_t cy, uint64_t now, std::string* err) {
  Plugin& plugin = Plugin::Instance();
  const std::vector<Param>& params = plugin.Params();
  gs_texture_t* retired = nullptr;
  if (f.output == nullptr || cx != f.width || cy != f.height) {
    gs_texture_t* output = gs_texture_create(cx, cy, GS_RGBA_UNORM, 1, nullptr, GS_RENDER_TARGET);
    if (output == nullptr) {
      *err = "OBS cannot make a " + std::to_string(cx) + "x" + std::to_string(cy) + " output texture";
      return false;
    }
    retired = f.output;
    f.output = output;
  }
  {
    std::lock_guard<std::mutex> lock(f.mutex);
    f.pending = f.values;  // same size: no allocation
  }
  const GLuint inputTexture = GLName(gs_texrender_get_texture(f.input));
  bool ok = true;

  HostState saved;
  saved.Save();
  const GLFunctions& gl = GL();
  if (retired != nullptr) {
    // Another size: a fresh instance at the new one.
    ReleaseEffectGL(f);
  }
  if (f.fbo == 0) {
    gl.GenFramebuffers(1, &f.fbo);
    gl.BindFramebuffer(GL_FRAMEBUFFER, f.fbo);
    gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, GLName(f.output), 0);
    if (gl.CheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
      *err = "the output framebuffer is incomplete";
      ok = false;
    }
    f.width = cx;
    f.height = cy;
  }
  if (ok) {
    // The input as a VJ host hands its texture over: sampled linearly, clamped at the edges, and
    // with its stored values, not linear light (OBS set none of these on its texrender's texture;
    // it never samples this one itself).
    gl.BindTexture(GL_TEXTURE_2D, inputTexture);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SRGB_DECODE_EXT, GL_SKIP_DECODE_EXT);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    SetPluginDefaults(f.fbo, static_cast<int>(cx), static_cast<int>(cy));
    if (!f.effect.Valid()) {
      if (f.effect.Instantiate(cx, cy, err)) {
        for (size_t i = 0; i < params.size(); ++i) f.sent[i] = params[i].defaultValue;
      } else {
        ok = false;
      }
    }
  }
  if (ok) {
    for (size_t i = 0; i < params.size(); ++i) {
      if (f.pending[i] == f.sent[i]) continue;
      f.effect.SetParameter(params[i].index, f.pending[i]);
      f.sent[i] = f.pending[i];
    }
    if (!f.haveBase) {
      f.haveBase = true;
      f.baseTime = now;
    }
    const double seconds = static_cast<double>(now - f.baseTime) / 1e9;
    const double beats = seconds * kBpm / 240.0;
    if (plugin.WantsTime()) f.effect.SetTime(seconds);
    f.effect.SetBeatInfo(static_cast<float>(kBpm), static_cast<float>(beats - std::floor(beats)));
    fxhost::TextureStruct in{cx, cy, cx, cy, inputTexture};
    fxhost::TextureStruct* inputs[1] = {&in};
    if (f.effect.Process(inputs, 1, f.fbo) != fxhost::kFFSuccess) {
      *err = "the effect failed to render a frame";
      ok = false;
    }
  }
  const GLenum glError = TakeErrors();
  saved.Restore();
  if (retired != nullptr) gs_texture_destroy(retired);
  if (ok && glError != GL_NO_ERROR && !f.glErrorReported) {
    f.glErrorReported = true;
    blog(LOG_WARNING, "[Quarn TileShear] the effect left GL error 0x%04x (said once per filter)", glError);
  }
  return ok;
}

// 4. The output, premultiplied, with OBS's default effect, turned back over.
void DrawOutput(Filter& f) {
  gs_effect_t* effect = obs_get_base_effect(OBS_EFFECT_DEFAULT);
  gs_eparam_t* image = gs_effect_get_param_by_name(effect, "image");
  const bool srgb = gs_framebuffer_srgb_enabled();
  gs_enable_framebuffer_srgb(false);
  gs_blend_state_push();
  gs_blend_function(GS_BLEND_ONE, GS_BLEND_INVSRCALPHA);
  gs_effect_set_texture(image, f.output);
  while (gs_effect_loop(effect, "Draw")) gs_draw_sprite(f.output, GS_FLIP_V, 0, 0);
  gs_blend_state_pop();
  gs_enable_framebuffer_srgb(srgb);
}

// --- callbacks

const char* GetName(void*) { return kDisplayName; }

void* Create(obs_data_t* settings, obs_source_t* context) {
  Plugin::Instance().Hold();  // let go in Destroy, after the effect's instance is released
  auto* f = new Filter;
  f->context = context;
  const size_t n = Plugin::Instance().Params().size();
  f->values.assign(n, 0.0f);
  f->pending.assign(n, 0.0f);
  f->sent.assign(n, 0.0f);
  ReadSettings(*f, settings);
  return f;
}

void Destroy(void* data) {
  auto* f = static_cast<Filter*>(data);
  if (f->effect.Valid() || f->fbo != 0 || f->input != nullptr || f->output != nullptr) {
    obs_enter_graphics();
    if (OpenGLRenderer() && (f->effect.Valid() || f->fbo != 0)) {
      HostState saved;
      saved.Save();
      ReleaseEffectGL(*f);
      TakeErrors();
      saved.Restore();
    }
    gs_texrender_destroy(f->input);
    gs_texture_destroy(f->output);
    obs_leave_graphics();
  }
  delete f;
  Plugin::Instance().LetGo();
}

void Update(void* data, obs_data_t* settings) { ReadSettings(*static_cast<Filter*>(data), settings); }

void GetDefaults(obs_data_t* settings) {
  for (const Param& p : Plugin::Instance().Params()) {
    const char* key = p.key.c_str();
    switch (p.kind) {
      case Param::Kind::kOption:
        obs_data_set_default_string(settings, key, Plugin::OptionLabel(p, p.defaultValue).c_str());
        break;
      case Param::Kind::kToggle:
        obs_data_set_default_bool(settings, key, p.defaultValue > p.min);
        break;
      case Param::Kind::kInteger:
        obs_data_set_default_int(settings, key, static_cast<long long>(std::lround(p.defaultValue)));
        break;
      case Param::Kind::kSlider:
        obs_data_set_default_double(settings, key, p.defaultValue);
        break;
    }
  }
}

obs_properties_t* GetProperties(void*) {
  obs_properties_t* props = obs_properties_create();
  for (const Param& p : Plugin::Instance().Params()) {
    const char* key = p.key.c_str();
    const char* label = p.label.c_str();
    switch (p.kind) {
      case Param::Kind::kOption: {
        obs_property_t* list = obs_properties_add_list(props, key, label, OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_STRING);
        for (const fxhost::OptionElement& e : p.options)
          obs_property_list_add_string(list, e.name.c_str(), e.name.c_str());
        break;
      }
      case Param::Kind::kToggle:
        obs_properties_add_bool(props, key, label);
        break;
      case Param::Kind::kInteger:
        obs_properties_add_int_slider(props, key, label, static_cast<int>(p.min), static_cast<int>(p.max), 1);
        break;
      case Param::Kind::kSlider:
        obs_properties_add_float_slider(props, key, label, p.min, p.max, (p.max - p.min) / 1000.0);
        break;
    }
  }
  return props;
}

void Render(void* data, gs_effect_t*) {
  auto* f = static_cast<Filter*>(data);
  if (!OpenGLRenderer()) {
    ReportNotOpenGL();
    obs_source_skip_video_filter(f->context);
    return;
  }
  obs_source_t* target = obs_filter_get_target(f->context);
  obs_source_t* parent = obs_filter_get_parent(f->context);
  const uint32_t cx = target != nullptr ? obs_source_get_base_width(target) : 0;
  const uint32_t cy = target != nullptr ? obs_source_get_base_height(target) : 0;
  if (f->failed || parent == nullptr || cx == 0 || cy == 0) {
    obs_source_skip_video_filter(f->context);
    return;
  }
  const uint64_t now = obs_get_video_frame_time();
  const bool made = f->haveFrame && f->frameTime == now && cx == f->width && cy == f->height;
  if (!made) {
    std::string err;
    if (!RenderInput(*f, target, parent, cx, cy)) {
      // Nothing to draw this frame (the texture could not be bound); try again next frame.
      obs_source_skip_video_filter(f->context);
      return;
    }
    if (!RunEffect(*f, cx, cy, now, &err)) {
      Fail(*f, err);
      obs_source_skip_video_filter(f->context);
      return;
    }
    f->haveFrame = true;
    f->frameTime = now;
  }
  DrawOutput(*f);
}

obs_source_info MakeInfo() {
  obs_source_info info = {};
  info.id = kFilterId;
  info.type = OBS_SOURCE_TYPE_FILTER;
  info.output_flags = OBS_SOURCE_VIDEO;
  info.get_name = GetName;
  info.create = Create;
  info.destroy = Destroy;
  info.update = Update;
  info.get_defaults = GetDefaults;
  info.get_properties = GetProperties;
  info.video_render = Render;
  return info;
}

}  // namespace

const obs_source_info& FilterInfo() {
  static const obs_source_info info = MakeInfo();
  return info;
}

}  // namespace qfx_obs
