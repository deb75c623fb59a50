// The GL "default state" a plug-in must hand back after every GL call (instantiate, process,
// deinstantiate, resize), as hosts and the FFGL SDK's debug checks expect it.
#pragma once

#include <cstdint>
#include <string>

#include "host/loader/HostABI.h"

namespace fxhost {

// What the check expects of the framebuffers, the viewport, the pixel store and the clear colour.
struct ExpectedHostState {
  uint32_t drawFbo = 0, readFbo = 0;
  ViewportStruct viewport{0, 0, 0, 0};
  bool pixelStore = true;  // pack and unpack alignment 4
  // The host's own clear colour: a plug-in that clears with glClear must put it back.
  float clearColour[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

// Checks the current context. Returns an empty string when everything is in order, otherwise a
// "; "-separated list of violations, e.g. "program 7 is current; unit 3: GL_TEXTURE_2D bound (5)".
// Checked: current program 0; active unit 0; on every texture unit nothing bound to any texture
// target (1D, 2D, 3D, 1D/2D array, rectangle, cube map, cube-map array, buffer, 2D multisample and
// its array) and no sampler object; array, element-array, uniform, draw-indirect, pixel pack and
// unpack, transform-feedback, copy read and write buffer bindings 0; vertex array 0; no query
// running; polygon mode fill; culling off, front face CCW; blending off with ADD/ADD and ONE/ZERO;
// depth test off, LESS, writes on; colour mask all on; scissor test, rasterizer discard and sRGB
// writes off; stencil test off with ALWAYS, reference 0, KEEP/KEEP/KEEP and the low 8 bits of
// every stencil mask on (both faces); pack and unpack alignment 4; draw and read framebuffer =
// hostFbo; viewport = `viewport`; the clear colour the host set; no pending GL error.
// Leaves the active texture unit as it found it. Loads the host's GL table first if it is not.
std::string CheckDefaultState(const ExpectedHostState& expected);
inline std::string CheckDefaultState(uint32_t hostFbo, const ViewportStruct& viewport) {
  return CheckDefaultState(ExpectedHostState{hostFbo, hostFbo, viewport, true});
}

// Puts all of the above back to the default (the host's framebuffers bound, its viewport and
// clear colour set), so a host can keep going after a reported violation and see only new ones.
void ResetDefaultState(const ExpectedHostState& expected);
inline void ResetDefaultState(uint32_t hostFbo, const ViewportStruct& viewport) {
  ResetDefaultState(ExpectedHostState{hostFbo, hostFbo, viewport, true});
}

}  // namespace fxhost
