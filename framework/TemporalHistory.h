// The history of a temporal pass: a ping-pong pair of render targets and the settling counter
// that makes the first two passes after a reset ignore that history.
#pragma once

#include "ffgl/FFGLUtilities.h"

namespace qfx {

// Two targets of equal size and format. pair.Newest() holds the latest result; a pass reads
// Newest() as the previous frame, writes Next(), then calls Flip().
struct PingPong {
  ffglex::RenderTarget targets[2];
  int current = 0;

  bool Create(int width, int height, GLenum format) {
    Release();
    if (!targets[0].Create(width, height, format) || !targets[1].Create(width, height, format)) {
      Release();
      return false;
    }
    current = 0;
    return true;
  }
  void Release() {
    targets[0].Release();
    targets[1].Release();
    current = 0;
  }
  bool IsReady() const { return targets[0].IsReady() && targets[1].IsReady(); }
  ffglex::RenderTarget& Newest() { return targets[current]; }
  const ffglex::RenderTarget& Newest() const { return targets[current]; }
  ffglex::RenderTarget& Next() { return targets[1 - current]; }
  void Flip() { current = 1 - current; }
  int Width() const { return targets[0].GetWidth(); }
  int Height() const { return targets[0].GetHeight(); }
};

// Set to 2 whenever a temporal pass's history is reset. Settled() is 1 only from the third pass
// on: the pass blends in its history from then.
struct SettlingCounter {
  int counter = 2;
  void Reset() { counter = 2; }
  float Settled() const { return counter <= 0 ? 1.0f : 0.0f; }
  void Step() {
    if (counter > 0) --counter;
  }
};

}  // namespace qfx
