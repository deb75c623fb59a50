// The QuarnFX common GLSL library: the vocabulary every effect program
// (main, pre-pass, state) is compiled with.
//
// It relies on what stands in front of it in every assembled program: the
// platform header (resolution, time, inputTexture, i_uv, fragColor), one
// float uniform per plug-in parameter (the framework always adds Scope,
// Mask_Source, Luma_Key and Inertia, which maskAt and inertiaP read) and the
// safe-math block. The library is assembled together with the effect text
// through the safe-call rewrite, so its smoothstep/normalize/sqrt/pow/atan/
// log2/log calls run guarded.
//
// Declaration order matters to effect authors (everything is declared before
// the effect text) and to the pieces below (each function only calls what is
// above it): uniforms, accessors, coordinates, hashes and noise, colour and
// input, the 3D relief, premultiplied helpers; then the physics and 3D studio
// helpers; the brand block closes the text.
#pragma once

namespace qfx::shaders {

// One raw string literal holds the whole library, so the GLSL may contain quotes and backslashes,
// just not the closing )GLSL" sequence. fbm2 divides by 0.96875 = 0.5+0.25+0.125+0.0625+0.03125,
// the sum of its five amplitudes, and fbm3 divides by 0.9375, the sum of its four. stateCell on a
// 4x4 texture with p = (0.99, 1.0) truncates to (3, 4) and clamps to (3, 3). fxInputUV on a
// 640-wide texture keeps taps 1/1280 inside both ends of 0..maxUV.x. brandScreen shrinks a logo
// box wider than 0.92 of the aspect to that width and scales its height by the same factor.
inline constexpr const char kCommonLibrary[] = R"GLSL(
// ---------------------------------------------------------------- uniforms
uniform vec2 maxUV;             // part of the input texture covered by the picture
uniform sampler2D maskField;    // unit 1: r mask, g small blur, b large blur, a luma
uniform vec2 fieldTexel;        // one analysis-field texel in uv
uniform float beatClock;        // host bars elapsed, fractional
uniform sampler2D motionField;  // unit 3: r history, g raw motion, b luma
uniform sampler2D physField;    // unit 5: rg body velocity, ba spring displacement (uv)
uniform sampler2D stateTex;     // unit 8: effect memory of the previous frame
uniform vec2 stateTexel;
uniform float stateDt;
uniform int stateIter;
uniform sampler2D echoTex0;     // units 9..12: past frames, newest first
uniform sampler2D echoTex1;
uniform sampler2D echoTex2;
uniform sampler2D echoTex3;
uniform vec4 echoAge;
uniform int echoCount;
uniform sampler2D preTex;       // unit 4: pre-pass output
uniform vec2 preTexel;

#define PI 3.14159265359
#define TAU 6.28318530718

// ------------------------------------------------- field and memory access
vec4 motionAt(vec2 p) { return texture(motionField, clamp(p, 0.0, 1.0)); }
vec2 bodyVel(vec2 p) { return texture(physField, clamp(p, 0.0, 1.0)).rg; }
vec2 inertiaD(vec2 p) { return texture(physField, clamp(p, 0.0, 1.0)).ba; }

vec4 echoAt(int i, vec2 p) {
    vec2 q = clamp(p, 0.0, 1.0);
    if (i == 0) return texture(echoTex0, q);
    if (i == 1) return texture(echoTex1, q);
    if (i == 2) return texture(echoTex2, q);
    return texture(echoTex3, q);
}

vec4 stateAt(vec2 p) { return texture(stateTex, clamp(p, 0.0, 1.0)); }

// The unfiltered texel under p (per-cell data): index p*size toward zero, clamped to the texture.
vec4 stateCell(vec2 p) {
    ivec2 s = textureSize(stateTex, 0);
    ivec2 c = clamp(ivec2(p * vec2(s)), ivec2(0), s - 1);
    return texelFetch(stateTex, c, 0);
}

vec4 preAt(vec2 p) { return texture(preTex, clamp(p, 0.0, 1.0)); }

vec4 preCell(vec2 p) {
    ivec2 s = textureSize(preTex, 0);
    ivec2 c = clamp(ivec2(p * vec2(s)), ivec2(0), s - 1);
    return texelFetch(preTex, c, 0);
}

// ------------------------------------------------------------- coordinates
// P space: the picture is 1 high and ASPECT() wide; a zero height counts as 1.
float ASPECT() { return resolution.x / max(resolution.y, 1.0); }
float PX() { return 1.0 / max(resolution.y, 1.0); }
vec2 toP(vec2 uv) { return vec2(uv.x * ASPECT(), uv.y); }
vec2 toUV(vec2 P) { return vec2(P.x / ASPECT(), P.y); }
mat2 rot2(float a) { float c = cos(a), s = sin(a); return mat2(c, s, -s, c); }

// ----------------------------------------------------------- hashes, noise
float hash11(float p) {
    float q = fract(p * 0.1031);
    q *= q + 33.33;
    q *= q + q;
    return fract(q);
}

float hash21(vec2 p) {
    vec3 v = fract(p.xyx * 0.1031);
    v += dot(v, v.yzx + 33.33);
    return fract((v.x + v.y) * v.z);
}

vec2 hash22(vec2 p) {
    vec3 v = fract(p.xyx * vec3(0.1031, 0.1030, 0.0973));
    v += dot(v, v.yzx + 33.33);
    return fract((v.xx + v.yz) * v.zy);
}

vec3 hash32(vec2 p) {
    vec3 v = fract(p.xyx * vec3(0.1031, 0.1030, 0.0973));
    v += dot(v, v.yxz + 33.33);
    return fract((v.xxy + v.yzz) * v.zyx);
}

float vnoise(vec2 p) {
    vec2 i = floor(p);
    vec2 f = fract(p);
    vec2 u = f * f * (3.0 - 2.0 * f);
    return mix(mix(hash21(i), hash21(i + vec2(1.0, 0.0)), u.x),
               mix(hash21(i + vec2(0.0, 1.0)), hash21(i + vec2(1.0, 1.0)), u.x), u.y);
}

vec3 _m289(vec3 x) { return x - floor(x * (1.0 / 289.0)) * 289.0; }
vec4 _m289(vec4 x) { return x - floor(x * (1.0 / 289.0)) * 289.0; }
vec4 _perm(vec4 x) { return _m289(((x * 34.0) + 1.0) * x); }
vec4 _tis(vec4 r) { return 1.79284291400159 - 0.85373472095314 * r; }

// 3D simplex noise, about -1..1 (modulo-289 permutation polynomial, 7x7 gradient grid).
float snoise(vec3 v) {
    vec3 i = floor(v + dot(v, vec3(1.0 / 3.0)));
    vec3 x0 = v - i + dot(i, vec3(1.0 / 6.0));

    vec3 g = step(x0.yzx, x0.xyz);
    vec3 l = 1.0 - g;
    vec3 i1 = min(g, l.zxy);
    vec3 i2 = max(g, l.zxy);
    vec3 x1 = x0 - i1 + 1.0 / 6.0;
    vec3 x2 = x0 - i2 + 1.0 / 3.0;
    vec3 x3 = x0 - 0.5;

    i = _m289(i);
    vec4 p = _perm(_perm(_perm(i.z + vec4(0.0, i1.z, i2.z, 1.0))
                         + i.y + vec4(0.0, i1.y, i2.y, 1.0))
                   + i.x + vec4(0.0, i1.x, i2.x, 1.0));

    float n = 0.142857142857;
    vec3 ns = vec3(2.0 * n, 0.5 * n - 1.0, n);
    vec4 j = p - 49.0 * floor(p * ns.z * ns.z);
    vec4 gx = floor(j * ns.z);
    vec4 gy = floor(j - 7.0 * gx);
    vec4 x = gx * ns.x + ns.y;
    vec4 y = gy * ns.x + ns.y;
    vec4 h = 1.0 - abs(x) - abs(y);

    vec4 b0 = vec4(x.xy, y.xy);
    vec4 b1 = vec4(x.zw, y.zw);
    vec4 s0 = floor(b0) * 2.0 + 1.0;
    vec4 s1 = floor(b1) * 2.0 + 1.0;
    vec4 sh = -step(h, vec4(0.0));
    vec4 a0 = b0.xzyw + s0.xzyw * sh.xxyy;
    vec4 a1 = b1.xzyw + s1.xzyw * sh.zzww;

    vec3 g0 = vec3(a0.xy, h.x);
    vec3 g1 = vec3(a0.zw, h.y);
    vec3 g2 = vec3(a1.xy, h.z);
    vec3 g3 = vec3(a1.zw, h.w);
    vec4 nf = _tis(vec4(dot(g0, g0), dot(g1, g1), dot(g2, g2), dot(g3, g3)));
    g0 *= nf.x;
    g1 *= nf.y;
    g2 *= nf.z;
    g3 *= nf.w;

    vec4 m = max(0.6 - vec4(dot(x0, x0), dot(x1, x1), dot(x2, x2), dot(x3, x3)), 0.0);
    m = m * m;
    return 42.0 * dot(m * m, vec4(dot(g0, x0), dot(g1, x1), dot(g2, x2), dot(g3, x3)));
}

// Five octaves of value noise, normalised by the sum of the amplitudes: 0..1.
float fbm2(vec2 p) {
    float s = 0.0, a = 0.5;
    for (int k = 0; k < 5; k++) {
        s += a * vnoise(p);
        p = rot2(0.5) * p * 2.03 + 11.7;
        a *= 0.5;
    }
    return s / 0.96875;
}

float fbm3(vec3 p) {
    float s = 0.0, a = 0.5;
    for (int k = 0; k < 4; k++) {
        s += a * snoise(p);
        p = p * 2.02 + vec3(5.1, 1.7, 9.3);
        a *= 0.5;
    }
    return 0.5 + 0.5 * s / 0.9375;
}

// -------------------------------------------------- colour, input and mask
float luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }

// The input is premultiplied as the host delivers it; the picture covers 0..maxUV of the texture.
// Taps stop at the centres of the picture's outer texels, half a texel inside maxUV, so that
// neither the texture's padding nor its wrap mode reaches the picture.
vec2 fxInputUV(vec2 p) {
    vec2 h = 0.5 / vec2(textureSize(inputTexture, 0));
    return clamp(p * maxUV, h, maxUV - h);
}
vec4 srcPM(vec2 p) { return texture(inputTexture, fxInputUV(p)); }

vec3 srcRGB(vec2 p) {
    vec4 c = srcPM(p);
    return c.a > 1e-4 ? c.rgb / c.a : vec3(0.0);
}

// Per-pixel form of the mask field's rule: Scope 0 is the full frame; Mask_Source
// 0 reads the alpha, 1 keys on luma around Luma_Key, 2 is solid.
float maskAt(vec2 p) {
    vec4 col = srcPM(p);
    if (Scope < 0.5) return 1.0;
    int m = int(Mask_Source + 0.5);
    if (m == 1) {
        vec3 s = col.a > 1e-4 ? col.rgb / col.a : vec3(0.0);
        float k = smoothstep(Luma_Key - 0.04, Luma_Key + 0.04, luma(s));
        return k * step(1e-4, col.a);
    }
    if (m == 2) return 1.0;
    return col.a;
}

vec4 field(vec2 p) { return texture(maskField, clamp(p, 0.0, 1.0)); }

// 3D relief of a straight colour: the blurred silhouette is an inflated body, the
// luma adds fine relief. Normalised so that a flat field leaves the colour as it is.
// Slopes of the mask field for the relief looks, from taps two texels either side of uv:
// gB of the blurred body (large and small blur), gL of the luma inside the subject, gM of the
// mask itself. F is the field at uv.
void fxReliefSlopes(vec2 uv, out vec4 F, out vec2 gB, out vec2 gL, out vec2 gM) {
    vec2 e = 2.0 * fieldTexel;
    F = field(uv);
    vec4 Fx1 = field(uv + vec2(e.x, 0.0));
    vec4 Fx0 = field(uv - vec2(e.x, 0.0));
    vec4 Fy1 = field(uv + vec2(0.0, e.y));
    vec4 Fy0 = field(uv - vec2(0.0, e.y));
    gB = vec2(0.65 * Fx1.b + 0.35 * Fx1.g - 0.65 * Fx0.b - 0.35 * Fx0.g,
              0.65 * Fy1.b + 0.35 * Fy1.g - 0.65 * Fy0.b - 0.35 * Fy0.g);
    gL = vec2(Fx1.a - Fx0.a, Fy1.a - Fy0.a) * (F.r < 0.2 ? 0.0 : 1.0);
    gM = vec2(Fx1.r - Fx0.r, Fy1.r - Fy0.r);
}

vec3 vol3D(vec3 col, vec2 uv, float amt) {
    if (amt <= 0.001) return col;
    vec4 F;
    vec2 gB, gL, gM;
    fxReliefSlopes(uv, F, gB, gL, gM);
    vec2 X = 7.0 * gB + 1.2 * gM + 1.8 * gL;
    vec3 N = normalize(vec3(-X, 1.0));

    vec3 L = normalize(vec3(-0.45, 0.55, 0.7));
    vec3 H = normalize(L + vec3(0.0, 0.0, 1.0));
    float flatD = 0.3 + L.z;
    float flatS = pow(H.z, 40.0);

    float dif = (0.3 + clamp(dot(N, L), 0.0, 1.0)) / flatD;
    float rim = pow(1.0 - clamp(N.z, 0.0, 1.0), 1.6);
    float spc = max(pow(clamp(dot(N, H), 0.0, 1.0), 40.0) - flatS, 0.0);
    float ao = F.b > 0.98 ? 1.0 : 0.55 + 0.45 * smoothstep(0.0, 0.6, F.b);

    vec3 lit = col * dif * ao + (0.6 * col + 0.4) * rim * 0.7 + spc * 0.55;
    return mix(col, lit, amt * smoothstep(0.02, 0.25, F.r + 0.5 * F.g));
}

vec4 vol3DPM(vec4 pm, vec2 uv, float amt) {
    vec3 s = pm.a > 1e-4 ? pm.rgb / pm.a : vec3(0.0);
    return vec4(vol3D(s, uv, amt) * pm.a, pm.a);
}

// Gradient of field channel ch (0..3) in field units per uv, pointing into the subject.
vec2 fieldGrad(vec2 p, int ch) {
    vec2 e = 1.5 * fieldTexel;
    vec4 tx1 = field(p + vec2(e.x, 0.0));
    vec4 tx0 = field(p - vec2(e.x, 0.0));
    vec4 ty1 = field(p + vec2(0.0, e.y));
    vec4 ty0 = field(p - vec2(0.0, e.y));
    return vec2(tx1[ch] - tx0[ch], ty1[ch] - ty0[ch]) / (2.0 * e);
}

// --------------------------------------------------- ramps and premultiplied
vec3 grad4(float t, vec3 c0, vec3 c1, vec3 c2, vec3 c3) {
    t = clamp(t, 0.0, 1.0) * 3.0;
    if (t < 1.0) return mix(c0, c1, t);
    if (t < 2.0) return mix(c1, c2, t - 1.0);
    return mix(c2, c3, t - 2.0);
}

vec3 hex(int h) {
    return vec3(float((h >> 16) & 255), float((h >> 8) & 255), float(h & 255)) / 255.0;
}

vec4 outPM(vec3 rgb, float a) {
    a = clamp(a, 0.0, 1.0);
    return vec4(clamp(rgb, 0.0, 1.0) * a, a);
}

// Final guard: no NaN or infinity, every component in 0..1, colour at most alpha.
vec4 safePM(vec4 c) {
    if (any(isnan(c)) || any(isinf(c))) return vec4(0.0);
    c = clamp(c, 0.0, 1.0);
    return vec4(min(c.rgb, vec3(c.a)), c.a);
}

vec4 over(vec4 top, vec4 under) { return top + under * (1.0 - top.a); }

// ------------------------------------------------ physics helpers, P space
vec2 bodyVelP(vec2 p) {
    vec2 v = 1.6 * bodyVel(p);
    return vec2(v.x * ASPECT(), v.y);
}

vec2 inertiaP(vec2 p) {
    vec2 d = inertiaD(p);
    return vec2(d.x * ASPECT(), d.y) * Inertia;
}

// ------------------------------------------------------------- 3D studio
// A glossy tube along the line where the wide blur crosses the level 0.5 + 0.2 inset.
vec4 rimTube3(vec2 uv, float width, vec3 c0, vec3 c1, vec3 hi, float gloss, float inset, float lumpy) {
    if (width <= 0.001) return vec4(0.0);
    float hw = 0.05 + 0.14 * width;
    float cb = 0.5 + 0.2 * inset;
    vec2 pp = uv * vec2(resolution.x / resolution.y, 1.0);
    float nz = (fbm2(7.0 * pp + vec2(0.0, 0.1 * time)) - 0.5) * lumpy * 1.2;
    vec4 F = field(uv);
    float w = 1.0 - abs(F.b - cb) / hw + nz;
    if (w <= 0.0) return vec4(0.0);

    vec2 e = 1.5 * fieldTexel;
    float wx = abs(field(uv + vec2(e.x, 0.0)).b - cb) - abs(field(uv - vec2(e.x, 0.0)).b - cb);
    float wy = abs(field(uv + vec2(0.0, e.y)).b - cb) - abs(field(uv - vec2(0.0, e.y)).b - cb);
    float prof = sqrt(clamp(w, 0.0, 1.0));
    vec2 X = vec2(wx, wy) / hw * 5.0 / max(prof, 0.2) + 0.6 * vec2(nz);
    vec3 N = normalize(vec3(X, 1.0));

    vec3 L = normalize(vec3(-0.4, 0.6, 0.7));
    float df = max(dot(N, L), 0.0);
    float sp = pow(max(dot(reflect(-L, N), vec3(0.0, 0.0, 1.0)), 0.0), 20.0 + 60.0 * gloss);
    float fr = pow(1.0 - N.z, 2.0);
    vec3 col = mix(c0, c1, df) * (0.45 + 0.7 * df) + hi * sp * (0.4 + gloss) + c1 * fr * 0.35;
    float al = smoothstep(0.0, 0.15, w);
    return vec4(col * al, al);
}

// The effect's premultiplied output turned into a lit 3D figure with a tube edge
// and a drop shadow. The result is not clamped: callers that hand it on as final
// output pass it through safePM.
vec4 make3DPM(vec4 fx, vec2 uv, float relief, float edge, float shadow) {
    vec4 F;
    vec2 gB, gL, gM;
    fxReliefSlopes(uv, F, gB, gL, gM);
    vec2 X = (7.5 * gB + 2.2 * gL) * relief;
    vec3 N = normalize(vec3(-X, 1.0));

    vec3 sc = fx.a > 1e-4 ? fx.rgb / fx.a : vec3(0.0);
    float cm = max(sc.r, max(sc.g, sc.b));
    vec3 hueC = cm > 1e-3 ? sc / cm : vec3(1.0);

    // The warm key follows the body, so reflections slide as on a turning object.
    vec2 bv = 1.6 * bodyVel(uv);
    vec3 Lk = normalize(vec3(-0.45 - 0.5 * bv.x, 0.62 - 0.5 * bv.y, 0.62));
    vec3 V = vec3(0.0, 0.0, 1.0);
    vec3 Lr = normalize(vec3(0.75, 0.25, -0.35));
    vec3 Lf = normalize(vec3(0.5, -0.3, 0.8));

    float dk = max(dot(N, Lk), 0.0);
    float df = max(dot(N, Lf), 0.0);
    float wrapR = clamp((dot(N, Lr) + 0.55) / 1.55, 0.0, 1.0);
    float fres = pow(1.0 - max(N.z, 0.0), 2.5);
    vec3 Hk = normalize(Lk + V);
    float coat = pow(max(dot(N, Hk), 0.0), 110.0);
    float broad = pow(max(dot(N, Hk), 0.0), 14.0);
    float ao = mix(0.55, 1.0, smoothstep(0.45, 0.92, F.b));

    vec3 lit = sc * (vec3(1.0, 0.96, 0.9) * dk + vec3(0.75, 0.85, 1.0) * df * 0.28 + 0.4) * ao
             + vec3(1.0, 0.97, 0.92) * (0.95 * coat + 0.18 * broad)
             + mix(vec3(0.65, 0.8, 1.0), hueC, 0.65) * fres * wrapR * 0.9;
    lit = 1.0 - exp(-1.7 * lit);
    float Y = dot(lit, vec3(0.299, 0.587, 0.114));
    lit = mix(vec3(Y), lit, 1.18);
    vec4 r = vec4(mix(sc, lit, clamp(1.1 * relief, 0.0, 1.0)) * fx.a, fx.a);

    vec2 g = fieldGrad(uv, 2);
    vec2 inw = length(g) > 1e-3 ? 0.015 * normalize(g) : vec2(0.0);
    vec4 s4 = srcPM(uv + inw);
    vec3 tint = fx.a > 0.25 ? sc : (s4.a > 1e-3 ? s4.rgb / s4.a : vec3(0.6));
    vec4 rim = rimTube3(uv, edge, 0.3 * tint, 1.15 * tint + 0.05, vec3(1.0), 0.9, 0.35, 0.55);
    vec4 res = over(rim, r);

    float sh = 0.55 * smoothstep(0.05, 0.55, field(uv + vec2(-0.02, 0.032)).b)
             + 0.35 * smoothstep(0.3, 0.6, field(uv + vec2(-0.004, 0.006)).b);
    return over(res, vec4(0.0, 0.0, 0.0, clamp(sh * shadow, 0.0, 0.9) * (1.0 - res.a)));
}

// Composites the premultiplied overlay hud onto straight colour col with coverage alpha.
void hudOver(inout vec3 col, inout float alpha, vec4 hud) {
    float na = hud.a + alpha * (1.0 - hud.a);
    if (na > 1e-4) col = (hud.rgb + col * alpha * (1.0 - hud.a)) / na;
    alpha = na;
}

// ------------------------------------------------------------ brand block
// Text lines live one per row of brandTex (coverage in r); brandRow[i] holds
// (used u width, v top, v bottom, line width in line heights). The logo is
// premultiplied and mipmapped; brandLogoInfo = (loaded, width/height,
// placement, opacity), brandLogoPos = (offset x, offset y in screen fractions,
// size, line spacing). Nothing sets these unless an effect turns the brand on.
uniform sampler2D brandTex;
uniform vec4 brandRow[16];
uniform int brandLines;
uniform sampler2D brandLogo;
uniform vec4 brandLogoInfo;
uniform vec4 brandLogoPos;

// Width of text line i in line heights.
float brandW(int i) { return brandRow[clamp(i, 0, 15)].w; }

// Ink of line i at q, q in line heights from the line's bottom-left corner (y up).
float brandInk(int i, vec2 q) {
    vec4 row = brandRow[clamp(i, 0, 15)];
    float w = max(row.w, 1e-4);
    if (i < 0 || i >= brandLines || q.x < 0.0 || q.y < 0.0 || q.x > w || q.y > 1.0) return 0.0;
    return texture(brandTex, vec2(q.x / w * row.x, mix(row.z, row.y, q.y))).r;
}

// Ink of line i drawn with its bottom-left corner at org (P space), h high.
float brandText(int i, vec2 P, vec2 org, float h) {
    return h > 0.0 ? brandInk(i, (P - org) / h) : 0.0;
}

bool brandHasLogo() { return brandLogoInfo.x > 0.5; }
bool brandWithText() { return brandLines > 0; }
float brandLogoAsp() { return max(brandLogoInfo.y, 1e-3); }

// Logo at q (0..1 inside its box, y up) at an explicit mip level, times the opacity.
vec4 brandLogoPML(vec2 q, float lod) {
    if (!brandHasLogo() || any(lessThan(q, vec2(0.0))) || any(greaterThan(q, vec2(1.0)))) return vec4(0.0);
    return textureLod(brandLogo, vec2(q.x, 1.0 - q.y), lod) * brandLogoInfo.w;
}

// Mip level for a logo box boxH high (P units) on this output.
float brandLogoLod(float boxH) {
    return max(0.0, log2(max(brandLogoPos.w, 1.0) / max(boxH * resolution.y, 1.0)));
}

vec4 brandLogoPM(vec2 q, float boxH) { return brandLogoPML(q, brandLogoLod(boxH)); }

// Logo with its bottom-left corner at org (P space), h high, at its own aspect.
vec4 brandLogoAt(vec2 P, vec2 org, float h) {
    if (h <= 0.0) return vec4(0.0);
    return brandLogoPM((P - org) / vec2(h * brandLogoAsp(), h), h);
}

// Gap between a logo and a text line of height h.
float brandLogoGap(float h) { return 0.3 * h; }

// Logo ending just left of a text line whose bottom-left corner is org.
vec4 brandLogoBeside(vec2 P, vec2 org, float h) {
    return brandLogoAt(P, org - vec2(h * brandLogoAsp() + brandLogoGap(h), 0.0), h);
}

// Logo just right of text line i whose bottom-left corner is org.
vec4 brandLogoAfter(int i, vec2 P, vec2 org, float h) {
    return brandLogoAt(P, org + vec2(brandW(i) * h + brandLogoGap(h), 0.0), h);
}

// Line i aligned left, right or centred, its bottom at y, h high, 0.045 from the sides.
float brandL(int i, vec2 P, float y, float h) { return brandText(i, P, vec2(0.045, y), h); }
float brandR(int i, vec2 P, float y, float h) {
    return brandText(i, P, vec2(ASPECT() - 0.045 - brandW(i) * h, y), h);
}
float brandC(int i, vec2 P, float y, float h) {
    return brandText(i, P, vec2(0.5 * (ASPECT() - brandW(i) * h), y), h);
}
// Line i in the bottom-left or bottom-right corner.
float brandLB(int i, vec2 P, float h) { return brandL(i, P, 0.045, h); }
float brandRB(int i, vec2 P, float h) { return brandR(i, P, 0.045, h); }

// The logo composited over col at its placement: 2..5 the corners (top-left,
// top-right, bottom-left, bottom-right), 6 and above the centre; below 2, or
// without a logo, col is returned as it is.
vec4 brandScreen(vec4 col, vec2 uv) {
    if (!brandHasLogo()) return col;
    int place = int(brandLogoInfo.z + 0.5);
    if (place < 2) return col;
    float asp = ASPECT();
    float bh = 0.16 * brandLogoPos.z;
    float bw = brandLogoAsp() * bh;
    if (bh <= 0.0) return col;
    if (bw > 0.92 * asp) {
        bh *= 0.92 * asp / bw;
        bw = 0.92 * asp;
    }
    const float margin = 0.045;
    vec2 org;
    if (place == 2) org = vec2(margin, 1.0 - margin - bh);
    else if (place == 3) org = vec2(asp - margin - bw, 1.0 - margin - bh);
    else if (place == 4) org = vec2(margin, margin);
    else if (place == 5) org = vec2(asp - margin - bw, margin);
    else org = vec2(0.5 * (asp - bw), 0.5 * (1.0 - bh));
    org += vec2(brandLogoPos.x * asp, brandLogoPos.y);
    vec2 q = (toP(uv) - org) / vec2(bw, bh);
    if (any(lessThan(q, vec2(0.0))) || any(greaterThan(q, vec2(1.0)))) return col;
    vec4 logo = textureLod(brandLogo, vec2(q.x, 1.0 - q.y), brandLogoLod(bh)) * brandLogoInfo.w;
    return logo + col * (1.0 - logo.a);
}
)GLSL";

}  // namespace qfx::shaders
