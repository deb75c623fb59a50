// The fragment text of the plain copy that the blit draws with ffglex::kFullscreenVS: it
// copies (and, with linear filtering, rescales) the texture on the unit of src. Like every pass
// text it carries no version line; FFGLShader::CreateFullscreen puts it in front.
#pragma once

namespace qfx::shaders {

inline constexpr const char kCopyFS[] = R"GLSL(
in vec2 uv;
out vec4 fragColor;
uniform sampler2D src;
void main() {
    fragColor = texture(src, uv);
}
)GLSL";

}  // namespace qfx::shaders
