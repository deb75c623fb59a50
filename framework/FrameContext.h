// Values of one frame, computed by FXBase::Render at its start and handed to every pass.
// Nothing here is kept between frames; passes keep their own history in their own members.
#pragma once

#include <GL/glew.h>

#include "ffgl/ScopedBindings.h"

namespace ffglex {
class FFGLScreenQuad;
}

namespace qfx {

// The frame interval: seconds between host frames from the host time, held within these bounds,
// and the interval of a frame without a usable previous time.
constexpr double kFrameIntervalMin = 1.0 / 240.0;
constexpr double kFrameIntervalMax = 1.0 / 15.0;
constexpr float kFrameIntervalDefault = 1.0f / 60.0f;

// The framework's option parameters, each option by its index in the parameter's list.
enum class MotionMode { kNoMotion = 0, kMotion = 1 };
enum class Scope { kFullFrame = 0, kPerson = 1 };
enum class MaskSource { kAlpha = 0, kLumaKey = 1 };
enum class RenderScaleOption { kAuto = 0, kFull = 1, k75 = 2, k50 = 3 };

// Framework parameters as read for this frame (option parameters as their option). The
// values below are the parameters' defaults: the framework parameter table (FrameworkParams.cpp)
// makes each parameter with its field's value here, and a parameter the effect lacks reads it.
struct FrameParams {
  MotionMode motionMode = MotionMode::kNoMotion;
  float motion = 1.0f;          // Motion
  bool hasMotionSens = false;   // Motion_Sens exists (else each pass uses its own fallback)
  float motionSens = 0.6f;      // Motion_Sens
  bool hasMotionDecay = false;  // Motion_Decay exists
  float motionDecay = 0.92f;    // Motion_Decay
  float studio3D = 0.0f;        // Studio_3D
  float debris = 0.35f;         // Debris
  float collide = 1.0f;         // Collide
  float ground = 1.0f;          // Ground
  int material = 0;             // Material ("None"), the option index rounded with lroundf
  float edgeSmooth = 0.8f;      // Edge_Smooth
  float inertia = 1.0f;         // Inertia
  Scope scope = Scope::kPerson;  // the effect's mask preset may choose Full Frame
  MaskSource maskSource = MaskSource::kAlpha;  // the preset may choose Luma Key
  float lumaKey = 0.12f;        // Luma_Key
  RenderScaleOption renderScaleOption = RenderScaleOption::kAuto;
};

struct FrameContext {
  // The host's first input texture and its sizes.
  GLuint hostInputTexture = 0;
  int inputWidth = 0, inputHeight = 0;    // valid picture
  int inputHwWidth = 0, inputHwHeight = 0; // allocated texture
  float maxUV[2] = {1.0f, 1.0f};
  // The texture every pass after the stabiliser samples as `inputTexture`.
  GLuint frameInputTexture = 0;
  // The sampler object every pass binds over the unit where it reads either of those (linear,
  // level 0 only, clamped to the edge): the host's texture parameters never decide the picture.
  GLuint inputSampler = 0;

  // The host's state, read once at the frame's start (FXBase::BeginFrame): the framebuffers bound
  // for drawing (hostFbo, where the frame's output goes) and reading, and the viewport. Every pass
  // binds and sets them again from here when it is done, without asking GL, and the frame's end
  // puts them back last. The clear colour needs no record: every clear of ours gives its value.
  GLuint hostFbo = 0;
  ffglex::Framebuffers hostFramebuffers;  // unknown until read: scopes then ask GL
  GLint hostViewport[4] = {0, 0, 0, 0};
  // The viewport the host gave at GL initialisation or its latest resize.
  int sdkViewportWidth = 0, sdkViewportHeight = 0;

  // Analysis field size: 480 x fieldH, narrower for outputs taller than 1:4 (FXBase::FieldSize).
  int fieldWidth = 480, fieldHeight = 16;
  float fieldTexel[2] = {0.0020833334f, 1.0f / 16.0f};

  // Main pass size.
  float renderScale = 1.0f;
  int renderWidth = 16, renderHeight = 16;
  bool inertiaPre = false;

  // Frame interval in seconds. Passes before the interval update see the previous frame's.
  float dt = 1.0f / 60.0f;
  double hostTime = 0.0;
  float barPhase = 0.0f;
  float time = 0.0f;  // the effect clock's time
  int frame = 0;

  const ffglex::FFGLScreenQuad* quad = nullptr;
  FrameParams params;
};

}  // namespace qfx
