// Texture units of the effect's programs. The main pass and the effect's own pre and state passes
// read the input and the analysis fields at the same units, so an effect's GLSL names one sampler
// layout whichever pass it is compiled into. The memory targets (pre, state, past frames) have
// their units in EffectMemory.
#pragma once

#include <GL/glew.h>

namespace qfx {

constexpr GLuint kUnitInput = 0;
constexpr GLuint kUnitMask = 1;
constexpr GLuint kUnitMotion = 3;
constexpr GLuint kUnitPhys = 5;
constexpr GLuint kUnitReveal = 6;
constexpr GLuint kUnitInertia = 15;

}  // namespace qfx
