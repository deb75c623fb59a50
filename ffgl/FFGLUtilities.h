// The GL utilities of our FFGL layer, one helper a file:
//   GLOwner.h         the owner template of every GL object, and the single-name owners
//                     (framebuffer, renderbuffer, sampler, query, vertex array, texture, buffer)
//   FFGLShader.h      a shader program with a uniform-location cache
//   RenderTarget.h    a framebuffer with one colour texture
//   ScopedBindings.h  scoped bindings that restore the host's state
//   FFGLScreenQuad.h  the full-screen quad
//   DebugChecks.h     the checks of the debug-stats build (poison, feedback loops)
//   GLStats.h         counts of GL work that a warm frame must not do
#pragma once

#include "ffgl/DebugChecks.h"
#include "ffgl/FFGLScreenQuad.h"
#include "ffgl/FFGLShader.h"
#include "ffgl/GLOwner.h"
#include "ffgl/GLStats.h"
#include "ffgl/RenderTarget.h"
#include "ffgl/ScopedBindings.h"
