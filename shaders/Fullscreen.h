// Texts of the framework's utility programs that every pass shares: the
// full-screen vertex shader and the plain copy. Like every text here they carry
// no version line; the program builder puts kGlslVersion in front.
#pragma once

namespace qfx::shaders {

inline constexpr const char kGlslVersion[] = "#version 410 core\n";

// Attribute 0 is the quad's position, attribute 1 its 0..1 texture coordinate.
inline constexpr const char kFullscreenVS[] = R"GLSL(
layout(location = 0) in vec4 vPosition;
layout(location = 1) in vec2 vUV;
out vec2 uv;
void main() {
    gl_Position = vPosition;
    uv = vUV;
}
)GLSL";

// Copies (and, with linear filtering, rescales) the texture on the unit of src.
inline constexpr const char kCopyFS[] = R"GLSL(
in vec2 uv;
out vec4 fragColor;
uniform sampler2D src;
void main() {
    fragColor = texture(src, uv);
}
)GLSL";

}  // namespace qfx::shaders
