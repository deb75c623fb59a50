// Fragment texts of the analysis-field passes. Each is drawn with kFullscreenVS (uv runs 0..1
// over the pass's target) and, like every text here, carries no version line: the program
// builder puts kGlslVersion in front.
#pragma once

namespace qfx::shaders {

// Mask pass: four sub-texel taps of the input per field texel. r = subject mask (mode 0 the
// input's alpha, 1 a luma key, 2 the whole frame), a = luma of the unpremultiplied colour
// times alpha. g and b are filled in by the blur passes; for the whole frame the pass writes
// them itself, as 1, what the normalised blurs make of a mask of 1 everywhere, and the blurs
// are not drawn.
// Built with FIELD_MOTION defined (kFieldMotionDefine), the same draw also writes the motion
// field through location 1 from the same four taps: raw motion from the luma difference to the
// previous frame's stored luma, and a history that spreads to the four neighbours while it
// decays. The previous motion field has the target's size and is read through a nearest-
// filtering sampler clamped to the edge: each tap reads one texel, beyond the edge the edge
// texel. Motion output (history, raw, luma, 1).
inline constexpr const char kFieldMotionDefine[] = "#define FIELD_MOTION 1\n";
inline constexpr const char kFieldMaskFS[] = R"GLSL(
in vec2 uv;
layout(location = 0) out vec4 fragColor;
uniform sampler2D inputTexture;
uniform vec2 maxUV;
uniform vec2 fieldTexel;
uniform float maskMode;
uniform float lumaKey;
#ifdef FIELD_MOTION
layout(location = 1) out vec4 motionOut;
uniform sampler2D prevTex;
uniform float sens;
uniform float decay;
uniform float warm;
#endif
void main() {
    const vec3 W = vec3(0.299, 0.587, 0.114);
    vec2 o = fieldTexel * 0.25;
    int mode = int(maskMode + 0.5);
    vec2 taps[4] = vec2[4](vec2(-o.x, -o.y), vec2(o.x, -o.y), vec2(-o.x, o.y), vec2(o.x, o.y));
    float maskSum = 0.0;
    float lumaSum = 0.0;
    float lc = 0.0;  // premultiplied luma, for the motion field
    vec2 h = 0.5 / vec2(textureSize(inputTexture, 0));  // taps stay on the picture's texel centres
    for (int k = 0; k < 4; ++k) {
        vec4 q = texture(inputTexture, clamp((uv + taps[k]) * maxUV, h, maxUV - h));
        vec3 s = q.a > 1e-4 ? q.rgb / q.a : vec3(0.0);
        float y = dot(s, W);
        float m;
        if (mode == 0)
            m = q.a;
        else if (mode == 1)
            m = smoothstep(lumaKey - 0.04, lumaKey + 0.04, y) * step(1e-4, q.a);
        else
            m = 1.0;
        maskSum += m;
        lumaSum += y * q.a;
        lc += dot(q.rgb, W);
    }
    float blurred = mode == 2 ? 1.0 : 0.0;
    fragColor = vec4(maskSum * 0.25, blurred, blurred, lumaSum * 0.25);
#ifdef FIELD_MOTION
    lc *= 0.25;
    vec2 t = 1.0 / vec2(textureSize(prevTex, 0));
    vec2 p = gl_FragCoord.xy * t;
    vec4 prev = texture(prevTex, p);
    float thr = mix(0.14, 0.012, sens);
    float raw = smoothstep(thr, thr * 2.5 + 0.02, abs(lc - prev.b)) * warm;
    float nb = 0.25 * (texture(prevTex, p + vec2(t.x, 0.0)).r
                     + texture(prevTex, p - vec2(t.x, 0.0)).r
                     + texture(prevTex, p + vec2(0.0, t.y)).r
                     + texture(prevTex, p - vec2(0.0, t.y)).r);
    float hist = max(raw, mix(prev.r, nb, 0.5) * decay);
    motionOut = vec4(hist, raw, lc, 1.0);
#endif
}
)GLSL";

// Separable Gaussian blur of the mask, one axis per draw. The horizontal pass blurs r into both
// sums; the vertical pass, built with FIELD_VERTICAL defined (kFieldVerticalDefine), continues
// the small sum from g and the large one from b. Small: 9 taps, exp(-i^2/8). Large: 15 taps at
// a stride of 3, exp(-i^2/32). dir is one texel along the axis, so every tap lies on a texel
// centre. The source is nearest-filtered and clamped to its edge: a tap reads one texel, the
// edge texel beyond the edge, as a clamped texel fetch would, yet llvmpipe samples it at little
// more than half a fetch's cost.
inline constexpr const char kFieldVerticalDefine[] = "#define FIELD_VERTICAL 1\n";
inline constexpr const char kFieldBlurFS[] = R"GLSL(
out vec4 fragColor;
uniform sampler2D src;
uniform vec2 dir;
#ifdef FIELD_VERTICAL
#define SMALL_CHANNEL g
#define LARGE_CHANNEL b
#else
#define SMALL_CHANNEL r
#define LARGE_CHANNEL r
#endif
void main() {
    vec2 c = gl_FragCoord.xy / vec2(textureSize(src, 0));
    vec4 q = texture(src, c);
    float small = 0.0, smallW = 0.0;
    for (int i = -4; i <= 4; ++i) {
        float w = exp(-float(i * i) / 8.0);
        small += texture(src, c + dir * float(i)).SMALL_CHANNEL * w;
        smallW += w;
    }
    float large = 0.0, largeW = 0.0;
    for (int i = -7; i <= 7; ++i) {
        float w = exp(-float(i * i) / 32.0);
        large += texture(src, c + dir * float(3 * i)).LARGE_CHANNEL * w;
        largeW += w;
    }
    fragColor = vec4(q.r, small / smallW, large / largeW, q.a);
}
)GLSL";

// Time smoothing of the mask field: small changes ease in at amin per frame, a change of 0.35
// or more passes at once. During warm-up the current field passes unchanged. All three fields
// have the target's size and are read through a nearest-filtering sampler, one texel each.
inline constexpr const char kFieldSmoothFS[] = R"GLSL(
out vec4 fragColor;
uniform sampler2D curTex;
uniform sampler2D prevTex;
uniform float amin;
uniform float warm;
void main() {
    vec2 p = gl_FragCoord.xy / vec2(textureSize(curTex, 0));
    vec4 cur = texture(curTex, p);
    if (warm > 0.5) {
        vec4 prev = texture(prevTex, p);
        vec4 a = clamp(amin + smoothstep(0.06, 0.35, abs(cur - prev)), 0.0, 1.0);
        fragColor = mix(prev, cur, a);
    } else {
        fragColor = cur;
    }
}
)GLSL";

// Flow terms of the body physics, one texel per field texel plus a margin of kFlowMargin texels
// on every side: (spatial gradient of the signal, its time derivative, 0). The signal is the
// soft mask plus a quarter of luma; the previous frame's signal is kept in b, a of the spring-
// velocity field. Outside the field the texel is the edge texel's, as clamp-to-edge sampling
// gives it. Both differences are linear in the signal, so the terms between texel centres equal
// the same differences taken from bilinear taps of the field (up to rounding), also near the
// edge thanks to the margin.
// The physics window reads its taps 1.5 texels apart, on texel centres and half way between
// them, so the pass writes the terms at both: location 0 at this texel's centre, 1 half a texel
// to the right, 2 half a texel up (the means of two neighbouring texels, as a bilinear tap
// would give them). The window then reads one nearest texel per tap, which llvmpipe samples in
// well under half the time of a bilinear tap, or for a tap half a texel right and up the mean
// of two texels half a texel right.
// Location 3 copies what the physics' neighbour ring reads, the field's soft mask and the
// previous body velocity, into one texel (mask, velocity, 0) with the same margin: a ring tap
// reads one texture instead of two.
inline constexpr int kFlowMargin = 3;
inline constexpr const char kFieldFlowFS[] = R"GLSL(
layout(location = 0) out vec4 flowOut;
layout(location = 1) out vec4 flowRightOut;
layout(location = 2) out vec4 flowUpOut;
layout(location = 3) out vec4 ringOut;
uniform sampler2D fieldTex;
uniform sampler2D physTex;
uniform sampler2D physVTex;
uniform vec2 fieldTexel;
uniform float dt;

// The field textures are read through a nearest-filtering sampler clamped to the edge: a tap
// at a texel centre reads that texel, beyond the edge the edge texel. (A function, not a global
// set in main: a compiler warns of a global that functions above main read before it is set.)
vec2 toField() { return 1.0 / vec2(textureSize(fieldTex, 0)); }
float sig(vec2 p) {
    vec4 f = texture(fieldTex, p * toField());
    return 0.75 * f.g + 0.25 * f.a;
}
float prevSig(vec2 p) {
    vec4 v = texture(physVTex, p * toField());
    return 0.75 * v.b + 0.25 * v.a;
}

void main() {
    vec2 p = gl_FragCoord.xy - 3.0;  // the centre of this texel's field texel
    vec4 f = texture(fieldTex, p * toField());
    float h = max(dt, 1e-4);
    vec2 twoTexels = 2.0 * fieldTexel;
    // The signal on this texel, right of it, above it and around them.
    float s00 = 0.75 * f.g + 0.25 * f.a;
    float s10 = sig(p + vec2(1, 0)), s01 = sig(p + vec2(0, 1)), s11 = sig(p + vec2(1, 1));
    vec3 t00 = vec3(vec2(s10 - sig(p - vec2(1, 0)), s01 - sig(p - vec2(0, 1))) / twoTexels,
                    (s00 - prevSig(p)) / h);
    vec3 t10 = vec3(vec2(sig(p + vec2(2, 0)) - s00, s11 - sig(p + vec2(1, -1))) / twoTexels,
                    (s10 - prevSig(p + vec2(1, 0))) / h);
    vec3 t01 = vec3(vec2(s11 - sig(p + vec2(-1, 1)), sig(p + vec2(0, 2)) - s00) / twoTexels,
                    (s01 - prevSig(p + vec2(0, 1))) / h);
    flowOut = vec4(t00, 0.0);
    flowRightOut = vec4(0.5 * (t00 + t10), 0.0);
    flowUpOut = vec4(0.5 * (t00 + t01), 0.0);
    ringOut = vec4(f.g, texture(physTex, p * toField()).rg, 0.0);
}
)GLSL";

// Body physics. A regularised Lucas-Kanade solve over a 5x5 window of the flow terms (above)
// measures the signal's flow, which is trusted only where there is structure. The body velocity
// is kept smooth in space and time and its acceleration drives a damped spring (1.6 Hz, damping
// ratio 0.35). One draw writes both results: location 0 the spring-velocity field (spring
// velocity, signal's mask, signal's luma) for the next frame, location 1 the physics field (body
// velocity, displacement). The ring taps read the flow pass's copy of mask and velocity, in the
// flow target's coordinates. The previous physics and spring-velocity fields are read through a
// nearest-filtering sampler: the centre tap is this texel's own value.
inline constexpr const char kFieldPhysicsFS[] = R"GLSL(
in vec2 uv;
layout(location = 0) out vec4 springOut;
layout(location = 1) out vec4 physOut;
uniform sampler2D fieldTex;
uniform sampler2D physTex;
uniform sampler2D physVTex;
uniform sampler2D flowTex;
uniform sampler2D flowRightTex;
uniform sampler2D flowUpTex;
uniform sampler2D ringTex;
uniform sampler2D ringNearTex;  // the same texture through a nearest-filtering sampler
uniform vec2 flowTexel;
uniform float dt;
uniform float warm;
uniform float inertia;

// The window's sums of the normal equations, and one tap added to them: its flow terms d, with
// weight w.
float sxx = 0.0, sxy = 0.0, syy = 0.0, sxt = 0.0, syt = 0.0;
void addTap(vec3 d, float w) {
    sxx += d.x * d.x * w;
    sxy += d.x * d.y * w;
    syy += d.y * d.y * w;
    sxt += d.x * d.z * w;
    syt += d.y * d.z * w;
}

void main() {
    float h = max(dt, 1e-4);
    vec4 F = texture(fieldTex, uv);
    vec4 P = texture(physTex, uv);
    vec4 V = texture(physVTex, uv);

    // This texel's centre in the flow target, which is 3 texels larger on every side.
    vec2 base = (gl_FragCoord.xy + 3.0) * flowTexel;
    // Tap (i, j) of the window lies 1.5 (i, j) texels from the centre: a texel centre for even
    // i, j, else half way between two texels, which the flow pass stored at the lower one (for
    // odd i and j, the mean of the right-shifted terms of two rows).
#define CENTRE(X, Y) texture(flowTex, base + vec2(X, Y) * flowTexel).xyz
#define RIGHT(X, Y) texture(flowRightTex, base + vec2(X, Y) * flowTexel).xyz
#define UP(X, Y) texture(flowUpTex, base + vec2(X, Y) * flowTexel).xyz
#define UP_RIGHT(X, Y) (0.5 * (RIGHT(X, Y) + RIGHT(X, Y + 1.0)))
#define TAP(FLOW, X, Y, R2) addTap(FLOW(X, Y), exp(-float(R2) * 0.25))
    TAP(CENTRE, -3.0, -3.0, 8);
    TAP(RIGHT, -2.0, -3.0, 5);
    TAP(CENTRE, 0.0, -3.0, 4);
    TAP(RIGHT, 1.0, -3.0, 5);
    TAP(CENTRE, 3.0, -3.0, 8);
    TAP(UP, -3.0, -2.0, 5);
    TAP(UP_RIGHT, -2.0, -2.0, 2);
    TAP(UP, 0.0, -2.0, 1);
    TAP(UP_RIGHT, 1.0, -2.0, 2);
    TAP(UP, 3.0, -2.0, 5);
    TAP(CENTRE, -3.0, 0.0, 4);
    TAP(RIGHT, -2.0, 0.0, 1);
    TAP(CENTRE, 0.0, 0.0, 0);
    TAP(RIGHT, 1.0, 0.0, 1);
    TAP(CENTRE, 3.0, 0.0, 4);
    TAP(UP, -3.0, 1.0, 5);
    TAP(UP_RIGHT, -2.0, 1.0, 2);
    TAP(UP, 0.0, 1.0, 1);
    TAP(UP_RIGHT, 1.0, 1.0, 2);
    TAP(UP, 3.0, 1.0, 5);
    TAP(CENTRE, -3.0, 3.0, 8);
    TAP(RIGHT, -2.0, 3.0, 5);
    TAP(CENTRE, 0.0, 3.0, 4);
    TAP(RIGHT, 1.0, 3.0, 5);
    TAP(CENTRE, 3.0, 3.0, 8);
    float tr = sxx + syy;
    float lambda = 0.02 * tr + 0.001;
    float det = (sxx + lambda) * (syy + lambda) - sxy * sxy;
    vec2 vn = -vec2((syy + lambda) * sxt - sxy * syt, (sxx + lambda) * syt - sxy * sxt) / max(det, 1e-6);
    vn = clamp(vn, -4.0, 4.0);
    vn *= smoothstep(0.03, 0.09, length(vn));
    float trust = smoothstep(20.0, 200.0, tr) * warm;

    vec2 nbr = vec2(0.0);
    float nbrW = 0.0;
    for (int k = 0; k < 8; ++k) {
        float ang = 6.28318530718 * float(k) / 8.0;
        vec3 r;
        if (k % 2 == 0) {
            // On an axis the tap lies half way between two texels: their mean, read nearest.
            vec2 a = round(vec2(cos(ang), sin(ang)));
            r = 0.5 * (texture(ringNearTex, base + a * 2.0 * flowTexel).xyz
                     + texture(ringNearTex, base + a * 3.0 * flowTexel).xyz);
        } else {
            r = texture(ringTex, base + vec2(cos(ang), sin(ang)) * flowTexel * 2.5).xyz;
        }
        float w = 0.3 + r.x;
        nbr += r.yz * w;
        nbrW += w;
    }
    nbr /= nbrW;

    float inside = smoothstep(0.3, 0.7, F.g);
    float keep = exp(-h * mix(4.0, 1.5, inside));
    vec2 vel = mix(mix(nbr, P.rg, 0.35) * keep, vn, trust * 0.6) * warm;
    vec2 acc = clamp((vel - P.rg) / h, -6.0, 6.0);

    const float k = 101.0;
    float d = 2.0 * 0.35 * sqrt(k);
    vec2 sv = V.rg + (-k * P.ba - d * V.rg - acc * 3.0 * inertia) * h;
    vec2 D = clamp(P.ba + sv * h, -0.08, 0.08);

    springOut = vec4(sv * warm, F.g, F.a);
    physOut = vec4(vel, D * warm);
}
)GLSL";

// Inertia low-pass: nine taps of the spring displacement on a golden-angle spiral disc of
// radius 0.04 picture heights (circular on screen through aspYX), centre weighted twice.
inline constexpr const char kInertiaFS[] = R"GLSL(
in vec2 uv;
out vec4 fragColor;
uniform sampler2D physTex;
uniform float aspYX;
void main() {
    vec2 sum = vec2(0.0);
    float wsum = 0.0;
    for (int k = 0; k < 9; ++k) {
        float ang = 2.39996 * float(k);
        float r = k == 0 ? 0.0 : 0.04 * sqrt(float(k) / 8.0);
        vec2 o = vec2(cos(ang) * r * aspYX, sin(ang) * r);
        float w = k == 0 ? 2.0 : 1.0;
        sum += texture(physTex, clamp(uv + o, 0.0, 1.0)).ba * w;
        wsum += w;
    }
    fragColor = vec4(sum / wsum, 0.0, 1.0);
}
)GLSL";

// Input stabiliser: eases small alpha changes in over a few frames and lets large ones through;
// the colour is the current one, or the previous one where the current pixel is (nearly)
// transparent, so a fading edge keeps its colour. Premultiplied in and out. The copy spans the
// whole input texture; its taps stay on the picture's texel centres, so the copy's margin
// repeats the picture's edge instead of the input's padding.
inline constexpr const char kStabiliserFS[] = R"GLSL(
in vec2 uv;
out vec4 fragColor;
uniform sampler2D inputTexture;
uniform sampler2D prevTex;
uniform vec2 maxUV;
uniform float amin;
uniform float warm;
void main() {
    vec2 h = 0.5 / vec2(textureSize(inputTexture, 0));
    vec4 cur = texture(inputTexture, clamp(uv, h, maxUV - h));
    vec4 prev = texture(prevTex, uv);
    float k = clamp(amin + smoothstep(0.1, 0.45, abs(cur.a - prev.a)), 0.0, 1.0);
    float alpha = warm > 0.5 ? mix(prev.a, cur.a, k) : cur.a;
    vec3 colour = cur.a > 0.02 ? cur.rgb / cur.a : (prev.a > 0.001 ? prev.rgb / prev.a : vec3(0.0));
    colour = clamp(colour, 0.0, 1.0);
    fragColor = vec4(colour * alpha, alpha);
}
)GLSL";

// Motion reveal at input-copy resolution: a texel counts as moving when five or more of its
// nine neighbours changed by at least thr (luma, or 0.8 x alpha); the history spreads to the
// neighbours two texels away while it decays. Output (history, raw, 0, 1).
inline constexpr const char kRevealFS[] = R"GLSL(
in vec2 uv;
out vec4 fragColor;
uniform sampler2D curTex;
uniform sampler2D prevTex;
uniform sampler2D histTex;
uniform vec2 texel;
uniform float thr;
uniform float decay;
uniform float warm;
void main() {
    const vec3 W = vec3(0.299, 0.587, 0.114);
    float count = 0.0;
    for (int j = -1; j <= 1; ++j) {
        for (int i = -1; i <= 1; ++i) {
            vec2 p = uv + vec2(float(i), float(j)) * texel;
            vec4 a = texture(curTex, p);
            vec4 b = texture(prevTex, p);
            float d = max(abs(dot(a.rgb, W) - dot(b.rgb, W)), 0.8 * abs(a.a - b.a));
            count += step(thr, d);
        }
    }
    float raw = smoothstep(2.5, 5.0, count) * warm;
    float hb = 0.5 * texture(histTex, uv).r
             + 0.125 * (texture(histTex, uv + vec2(2.0 * texel.x, 0.0)).r
                      + texture(histTex, uv - vec2(2.0 * texel.x, 0.0)).r
                      + texture(histTex, uv + vec2(0.0, 2.0 * texel.y)).r
                      + texture(histTex, uv - vec2(0.0, 2.0 * texel.y)).r);
    float history = max(raw, hb * decay);
    fragColor = vec4(history, raw, 0.0, 1.0);
}
)GLSL";

}  // namespace qfx::shaders
