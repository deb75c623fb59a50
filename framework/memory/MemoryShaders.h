// The one utility program of the effect-memory passes: the input copy that fills the past-frame
// targets. It runs with the full-screen vertex shader (uv 0..1 over the target) and reads the
// frame input at uv * maxUV, so a past frame covers exactly the visible picture and echoAt(i, p)
// addresses the same point as srcPM(p). No version line; the builder puts kGlslVersion in front.
#pragma once

namespace qfx::shaders {

inline constexpr const char kInputCopyFS[] = R"GLSL(
in vec2 uv;
out vec4 fragColor;
uniform sampler2D inputTexture;
uniform vec2 maxUV;
void main() {
    vec2 h = 0.5 / vec2(textureSize(inputTexture, 0));  // taps stay on the picture's texel centres
    fragColor = texture(inputTexture, clamp(uv * maxUV, h, maxUV - h));
}
)GLSL";

}  // namespace qfx::shaders
