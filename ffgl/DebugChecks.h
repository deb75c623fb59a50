// Checks of the debug-stats build (QFX_DEBUG_STATS); without it they are empty.
#pragma once

#include <GL/glew.h>

namespace ffglex {

// Poison: the framebuffer bound to GL_DRAW_FRAMEBUFFER is cleared to a value no pass writes
// (NaN in float colour, 0xA5 in 8-bit colour, 0xA5 in the stencil, 0.647 in depth), so that a
// pass that reads a target before writing it changes the picture instead of reading the zeros
// one driver happens to give. Targets call it when they are made.
void PoisonDrawFramebuffer(GLenum colourFormat, bool depthStencil);
// Which poison: 0 the one above, 1 another ((-7, 3, 1000, 0.25) in float colour, (0x5A, 0x33,
// 0xC3, 0x77) in 8-bit colour, 0x5A in the stencil, 0.353 in depth). A frame that reads no target
// before writing it is the same under both, to the bit.
void SetPoisonPattern(int pattern);
// Feedback: before a draw, every texture the current program samples is compared with the
// images attached to the draw framebuffer. A texture both sampled and attached is undefined
// behaviour on real GPUs; it is reported to the host log and as a GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR
// message (for a KHR_debug callback), and counted in Stats().feedbackLoops.
void CheckDrawFeedback(const char* pass);

}  // namespace ffglex
