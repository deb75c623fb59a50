// The main of every effect's main program. The effect's own main has been
// renamed fxMainQuarn and reads the coordinate fxUV; this main sets fxUV
// (displaced by the body inertia), calls the effect, then applies the
// framework's per-pixel features that the feature header switched on.
// The specialised main programs (FXBase) leave out, through the header, the
// features a frame has off: a software rasteriser runs both sides of every
// branch, so only code that is not compiled costs nothing.
#pragma once

namespace qfx::shaders {

inline constexpr const char kWrapperMain[] = R"GLSL(
// ---------------------------------------------------------- wrapper main
void main() {
    vec2 uv0 = i_uv / maxUV;
    fxUV = i_uv;
    fxUV0 = i_uv;
#if FX_GENERIC_INERTIA
    if (Inertia > 0.0) {
        vec2 Dm;
        // A specialised program compiles only the source the frame uses (FX_INERTIA_SOURCE 1:
        // the taps, 2: the low-pass target); the general one chooses by fxInertiaPre.
#ifndef FX_INERTIA_SOURCE
        if (fxInertiaPre > 0.5) {
#endif
#if !defined(FX_INERTIA_SOURCE) || FX_INERTIA_SOURCE == 2
            // Large outputs: the low-pass was computed once for the frame.
            Dm = texture(inertiaField, clamp(uv0, 0.0, 1.0)).rg;
#endif
#ifndef FX_INERTIA_SOURCE
        } else {
#endif
#if !defined(FX_INERTIA_SOURCE) || FX_INERTIA_SOURCE == 1
            // Nine taps on a golden-angle spiral, the centre counted twice (weights sum to 10).
            vec2 acc = vec2(0.0);
            for (int k = 0; k < 9; k++) {
                float ang = 2.39996 * float(k);
                float rad = k == 0 ? 0.0 : 0.04 * sqrt(float(k) / 8.0);
                vec2 off = vec2(cos(ang) * rad * resolution.y / resolution.x, sin(ang) * rad);
                acc += (k == 0 ? 2.0 : 1.0) * inertiaD(uv0 + off);
            }
            Dm = acc / 10.0;
#endif
#ifndef FX_INERTIA_SOURCE
        }
#endif
        float dl = length(Dm);
        if (dl > 0.02) Dm *= 0.02 / dl;
        Dm *= smoothstep(0.0015, 0.005, dl);  // no jitter at rest
        fxUV = i_uv - Dm * Inertia * maxUV;
    }
#endif
    fxMainQuarn();
#if FX_MAKE_3D
    // The lit figure can leave rgb above alpha (tone map, tube highlights):
    // the output stays a valid premultiplied colour.
    if (Studio_3D > 0.001)
        fragColor = safePM(make3DPM(fragColor, uv0, Studio_3D * 0.9, Studio_3D * 0.6, Studio_3D * 0.7));
#endif
#if FX_MOTION_REVEAL
    if (Motion_Mode > 0.5 && Motion > 0.001) {
        float mv = smoothstep(0.02, 0.5, texture(revealField, i_uv).r);
        fragColor = mix(srcPM(uv0), fragColor, mix(1.0, mv, Motion));
    }
#endif
#if FX_BRAND
    fragColor = brandScreen(fragColor, uv0);
#endif
    // Drawn for the debris pass (fxCleanOutput 1): valid premultiplied colour whatever the
    // effect and the features wrote (alpha within 0..1, colour within 0..alpha), so that the
    // pass can take the output as it stands.
    if (fxCleanOutput > 0.5) {
        float outAlpha = clamp(fragColor.a, 0.0, 1.0);
        fragColor = vec4(clamp(fragColor.rgb, vec3(0.0), vec3(outAlpha)), outAlpha);
    }
}
)GLSL";

}  // namespace qfx::shaders
