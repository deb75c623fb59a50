// "synth:dancer": a deterministic test clip that needs no files.
//
// A figure (head, torso, two arms, two legs) whose limbs swing with time and whose body drifts
// sideways and bobs, drawn with soft anti-aliased edges over a fully transparent background.
// Every part has its own colour with a texture on it (stripes, checks, shading), so luma varies
// across the body. The same (w, h, t) always gives the same pixels.
#pragma once

#include "host/media/Image.h"

namespace fxhost {

// Premultiplied RGBA8, top row first. The figure fills about 80% of the height; w, h >= 1.
Image SynthDancer(int width, int height, double t);

}  // namespace fxhost
