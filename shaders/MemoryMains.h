// The one-line mains of the pre-pass and state programs. They call the
// effect's fxPre or fxState with the normalised position and clamp the result
// to what a half-float target holds (the state memory stays non-negative).
#pragma once

namespace qfx::shaders {

inline constexpr const char kPreMain[] =
    "void main() { fragColor = clamp( fxPre( i_uv / maxUV ), vec4( -65000.0 ), vec4( 65000.0 ) ); }";

inline constexpr const char kStateMain[] =
    "void main() { fragColor = clamp( fxState( i_uv / maxUV ), vec4( 0.0 ), vec4( 65000.0 ) ); }";

}  // namespace qfx::shaders
