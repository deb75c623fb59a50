// Quarn TileShear: coloured blocks (gradients, halftone dots, stripes, outlined
// frames), thin scan lines and sideways block jumps over a high-contrast grey
// version of the input, on the subject.
//
// Written as a plain fragment shader against the QuarnFX library: the
// framework renames its main, points i_uv at its own (displaced) coordinate
// and wraps it. All geometry is in aspect space P (1 = picture height), so
// blocks stay square and pixel widths use PX().
#pragma once

namespace qfx {

// For each pixel, main first shifts fxUV sideways in about 6% of the cells of a 24 by 40 screen
// grid, by between -0.018 and +0.018 of maxUV.x. natureMain then draws a grey base, up to three
// layers of hashed blocks within the subject mask, and scan-line segments, and finish mixes the
// result with the input by Mix. With Rate 1, tick gives floor(time), so the blocks change once a
// second. At Density 0.5, a fully masked pixel keeps a cell when its hash is below 0.3. The final
// clamp keeps rgb at most alpha.
inline constexpr const char kTileShearShader[] = R"GLSL(
// uv over the visible picture, P in aspect space, the input premultiplied (s4)
// and straight (s), its alpha and luma.
#define SETUP vec2 uv = i_uv / maxUV; vec2 P = toP(uv); vec4 s4 = srcPM(uv); float a = s4.a; vec3 s = s4.a > 1e-4 ? s4.rgb / s4.a : vec3(0.0); float L = luma(s);

float tick(float r) { return floor(time * r); }

vec3 hsv2rgb(vec3 hsv) {
    vec3 p = abs(fract(hsv.x + vec3(0.0, 2.0 / 3.0, 1.0 / 3.0)) * 6.0 - 3.0);
    return hsv.z * mix(vec3(1.0), clamp(p - 1.0, 0.0, 1.0), hsv.y);
}

vec3 hueRGB(float h, float sat) { return hsv2rgb(vec3(fract(h), sat, 1.0)); }

float contrastF(float v, float amount) {
    return clamp((v - 0.5) * (1.0 + 2.0 * amount) + 0.5, 0.0, 1.0);
}

// Mixes the decorated picture with the input by Mix and writes valid premultiplied colour.
vec4 finish(vec3 col, float alpha, vec2 uv) {
    vec4 o = srcPM(uv);
    vec3 orig = o.a > 1e-4 ? o.rgb / o.a : vec3(0.0);
    vec3 rgb = mix(orig, clamp(vol3D(clamp(col, 0.0, 1.0), uv, Volume_3D), 0.0, 1.0), Mix);
    float aa = mix(o.a, clamp(alpha, 0.0, 1.0), Mix);
    return safePM(vec4(rgb * aa, aa));
}

void natureMain() {
    SETUP
    float px = PX();

    // Doubled-contrast grey base.
    float v = smoothstep(0.12, 0.95, contrastF(L, 0.5));
    vec3 col = vec3(v) * Base;

    float t = tick(Rate);  // the pattern re-randomises Rate times a second
    float subj = max(maskAt(uv), 0.0) * (L + 0.05 >= 0.05 ? 1.0 : 0.0);
    float el = 0.0;        // block coverage

    // Three cell layers of 0.12, 0.06 and 0.04 picture heights; later layers draw over earlier ones.
    for (int layer = 0; layer < 3; layer++) {
        float fl = float(layer);
        float cs = 0.12 / (1.0 + fl);
        vec2 cid = floor(P / cs);
        vec3 h = hash32(cid + fl * 11.0 + t * 0.13);
        // A block needs its hash strictly below the threshold: a zero threshold (Density 0, or
        // outside the subject) then keeps no cell, not even one whose hash is exactly 0.
        if (h.x >= Density * 0.6 * subj) continue;

        vec2 org = (cid + vec2(0.1) + h.yz * 0.3) * cs;
        vec2 sz = cs * (0.4 + 0.5 * hash22(cid + 3.0 + t));
        vec2 lp = (P - org) / sz;
        if (lp.x < 0.0 || lp.x > 1.0 || lp.y < 0.0 || lp.y > 1.0) continue;

        el = 1.0;
        int kind = int(hash21(cid * 1.7 + t) * 4.0);
        if (kind == 0) {
            // two-hue gradient
            col = mix(hueRGB(Hue + h.y * 0.9, 0.8), hueRGB(Hue + h.y * 0.9 + 0.25, 0.9), lp.x)
                * (0.8 + 0.3 * lp.y);
        } else if (kind == 1) {
            // halftone dots on a 4-pixel grid, bigger where the picture is brighter
            vec2 g = fract(P / (4.0 * px)) - 0.5;
            float dotOn = length(g) <= 0.28 + 0.2 * v ? 1.0 : 0.0;
            col = mix(vec3(0.05), vec3(0.9), dotOn * Halftone + (1.0 - Halftone) * v);
        } else if (kind == 2) {
            // horizontal stripes of 3-pixel period, half dark
            col = mix(vec3(0.02), hueRGB(Hue + 0.4, 0.6), fract(P.y / (3.0 * px)) >= 0.5 ? 1.0 : 0.0);
        } else {
            // soft outline about 1.2 px wide; the inside keeps what lies below
            vec2 e = min(lp, 1.0 - lp) * sz;
            col = mix(col, hueRGB(Hue + h.z, 0.7), 1.0 - smoothstep(0.0, 1.2 * px, min(e.x, e.y)));
        }
    }

    // Scan lines: 22 rows per picture height, cut into segments 1/6 of the height long.
    vec2 lid = floor(P * vec2(6.0, 22.0));
    float hl = hash21(vec2(lid.y, t));
    float lineDist = abs(fract(P.y * 22.0) - 0.5) / 22.0;  // from the row's centre line, picture heights
    float lnv = 0.0;
    if (hl < Lines * 0.3) {
        lnv = (maskAt(uv) >= 0.3 ? 1.0 : 0.0)
            * (1.0 - smoothstep(0.0, 1.2 * px, lineDist))
            * (hash21(lid + t) <= 0.7 ? 1.0 : 0.0);
    }
    vec3 lineCol = hl < 0.1 ? hueRGB(Hue + 0.1, 0.7) : vec3(0.85);
    col = mix(col, lineCol, lnv);

    fragColor = finish(col, max(max(a, el), max(lnv, Background)), uv);
}

void main() {
    // Screen blocks of a 24 x 40 grid jump sideways, a new choice 8 times a second.
    vec2 u0 = fxUV / maxUV;
    vec2 bl = floor(u0 * vec2(24.0, 40.0));
    float tk = floor(time * 8.0);
    float hj = fract(sin(dot(bl + tk, vec2(12.9898, 78.233))) * 43758.5453);
    if (hj < 0.06) fxUV.x += (hj - 0.03) * 0.6 * maxUV.x;

    natureMain();
    fragColor = vec4(clamp(fragColor.rgb, 0.0, fragColor.a), fragColor.a);
}
)GLSL";

}  // namespace qfx
