// Texts of the nine debris programs, in the order a frame runs them: the simulation (one texel
// per piece, one group of four values per stage), the atlas capture, the reach of every piece,
// the tile lists, the shadow columns, the plain copy of the effect output, the marking (a vertex
// and a fragment text), the drawing pass (one program for every piece shape, and one for the
// effect's own shape) and the copy into the host's framebuffer. All but the marking's are
// fragment texts used with the full-screen vertex shader. Like every text here they carry no
// version line.
//
// DebrisSystem puts in front of each text the #defines of the constants it shares with the C++
// side (DEBRIS_PIECES and the others, made from DebrisSystem's constants, so both sides always
// agree) and, in front of the texts that use its helpers, kDebrisCommonGLSL.
#pragma once

namespace qfx::shaders {

// Helpers and constants of the simulation, atlas, reach, tile and drawing texts. They declare no
// uniform: whatever they need of one comes as an argument.
inline constexpr const char kDebrisCommonGLSL[] = R"GLSL(
float h21(vec2 p) {
    p = fract(p * vec2(123.34, 456.21));
    p += dot(p, p + 45.32);
    return fract(p.x * p.y);
}

// Texel p of a texture of `size` texels, sampled without filtering (the program's nearest
// sampler): on a rasteriser that samples in software, cheaper than a texel fetch.
vec4 texelAt(sampler2D t, ivec2 p, vec2 size) { return texture(t, (vec2(p) + 0.5) / size); }
const vec2 kStateSize = vec2(DEBRIS_PIECES_F, 1.0);
const vec2 kReachSize = vec2(DEBRIS_PIECES_F, DEBRIS_REACH_ROWS_F);

// The atlas: piece i's tile is column i mod DEBRIS_ATLAS_COLUMNS, row i div DEBRIS_ATLAS_COLUMNS.
const vec2 kAtlasGrid = vec2(DEBRIS_ATLAS_COLUMNS_F, DEBRIS_ATLAS_ROWS_F);

const float DCAM = 2.0;  // camera distance in frame heights

// A piece as the camera sees it, from its state 0 (position xy, velocity zw), its size and its
// depth z: the perspective factor, the projected centre and velocity in true space (x times
// `aspect`), the speed and the projected size.
struct PieceView { float persp; vec2 centre; vec2 velocity; float speed; float size; };
PieceView viewOf(vec4 s0, float size, float z, float aspect) {
    PieceView v;
    vec2 O = vec2(aspect * 0.5, 0.5);
    v.persp = DCAM / max(DCAM + z, 0.35);
    v.centre = O + (vec2(s0.x * aspect, s0.y) - O) * v.persp;
    v.velocity = vec2(s0.z * aspect, s0.w) * v.persp;
    v.speed = length(v.velocity);
    v.size = size * v.persp;
    return v;
}
)GLSL";

// Piece i is texel (i, 0) of the four 96 x 1 state textures:
//   state 0: position xy, velocity xy          state 1: life, gravity, angle, spin
//   state 2: size, phase seed, born, lifeS      state 3: depth z, depth speed, tilt, tilt speed
// Positions are frame texture coordinates (0..1, y up); `aspect` turns x into true space.
// Every random number is a function of the piece index and `seed` only, so the four stage
// passes compute the same update and each keeps its own group.
inline constexpr const char kDebrisSimFS[] = R"GLSL(
in vec2 uv;
out vec4 fragColor;

uniform sampler2D fxTex;
uniform sampler2D s0Tex;
uniform sampler2D s1Tex;
uniform sampler2D s2Tex;
uniform sampler2D physTex;
uniform sampler2D fieldTex;
uniform sampler2D motionTex;
uniform sampler2D s3Tex;

uniform float useMotion;
uniform float dt;
uniform float amount;
uniform float inertia;
uniform float seed;
uniform float stage;
uniform float aspect;

uniform float mG;
uniform float mTau;
uniform float mInherit;
uniform float mPop;
uniform float mSpin;
uniform float mLife;
uniform float mSizeMin;
uniform float mSizeMax;
uniform float mSpawn;
uniform float mDrip;
uniform float mTurb;
uniform float mSizeBy;
uniform float mRest;
uniform float mFric;
uniform float mCollide;
uniform float mFloor;

float largeBlur(vec2 p) { return texture(fieldTex, p).b; }

// Central difference of the large-blur mask: points into the body.
vec2 largeBlurGradient(vec2 p) {
    return vec2(largeBlur(p + vec2(0.004, 0.0)) - largeBlur(p - vec2(0.004, 0.0)),
                largeBlur(p + vec2(0.0, 0.004)) - largeBlur(p - vec2(0.0, 0.004)));
}

void main() {
    int i = int(gl_FragCoord.x);
    float fi = float(i);
    vec4 s0 = texelFetch(s0Tex, ivec2(i, 0), 0);
    vec4 s1 = texelFetch(s1Tex, ivec2(i, 0), 0);
    vec4 s2 = texelFetch(s2Tex, ivec2(i, 0), 0);
    vec4 s3 = texelFetch(s3Tex, ivec2(i, 0), 0);

    vec2 P = s0.xy;
    vec2 V = s0.zw;
    float life = s1.x;
    float grav = s1.y;
    float ang = s1.z;
    float spin = s1.w;
    float size = s2.x;
    float phaseSeed = s2.y;
    float lifeSpan = s2.w;
    float lifeS = s2.w > 0.1 ? s2.w : 1.0;
    float born = 0.0;
    float z = s3.x;
    float zSpeed = s3.y;
    float tilt = s3.z;
    float tiltSpeed = s3.w;

    if (life > 0.0) {
        // Drag: relax toward the terminal velocity; bigger pieces relax slower and fall faster.
        float sizeMid = 0.5 * (mSizeMin + mSizeMax);
        float tau = max(mTau * clamp(size / max(sizeMid, 1e-4), 0.35, 2.8), 1e-4);
        float k = exp(-dt / tau);
        vec2 gv = vec2(0.0, -grav * tau);
        vec2 u = V;
        V = gv + (u - gv) * k;
        V += (vec2(h21(vec2(fi, seed)), h21(vec2(seed, fi + 5.0))) - 0.5) * mTurb * vec2(1.0 / aspect, 1.0) * sqrt(dt) * 4.0;
        P += gv * dt + (u - gv) * tau * (1.0 - k);

        // Body: bounce off the moving subject, then push out of it.
        float age = (1.0 - life) * mLife;
        if (mCollide > 0.0 && age > 0.08 && abs(z) < 0.28) {
            vec4 F = texture(fieldTex, P);
            if (F.r > 0.5) {
                vec2 gn = largeBlurGradient(P);
                vec2 gP = vec2(gn.x / aspect, gn.y);
                float gLen = length(gP);
                if (gLen > 1e-6) {
                    vec2 n = -gP / gLen;
                    vec2 vP = vec2(V.x * aspect, V.y);
                    vec2 bP = texture(physTex, P).rg * 1.6;
                    bP.x *= aspect;
                    vec2 vr = vP - bP;
                    float vn = dot(vr, n);
                    if (vn < 0.0) {
                        vec2 vt = vr - vn * n;
                        float r = mRest * mCollide;
                        float fr = mFric * mCollide;
                        vr = -r * vn * n + vt * (1.0 - fr);
                        spin += (vt.x * n.y - vt.y * n.x) * 40.0 * fr;
                        tiltSpeed += abs(vn) * 6.0 * fr;
                        vP = bP + vr;
                        V = vec2(vP.x / aspect, vP.y);
                    }
                    float pen = max((F.g - 0.5) * 0.03, 0.0) + 0.004;
                    P += vec2(n.x / aspect, n.y) * pen * mCollide;
                }
            }
        }

        // Floor, for pieces heavy enough to fall onto it.
        if (mFloor > 0.5 && mCollide > 0.0 && grav > 0.05) {
            float fy = 0.03 + size * 0.5;
            if (P.y < fy) {
                P.y = fy;
                if (V.y < 0.0) {
                    V.y = -V.y * mRest;
                    if (V.y < 0.06) V.y = 0.0;
                    V.x *= 1.0 - mFric * 0.7;
                    spin *= 0.4;
                    tiltSpeed *= 0.3;
                }
                V.x *= exp(-dt * 6.0 * mFric);
                tilt = mix(tilt, floor(tilt / 3.14159 + 0.5) * 3.14159, 0.25);
            }
        }

        // Frame sides.
        if (mCollide > 0.0) {
            if (P.x < 0.0 && V.x < 0.0) {
                P.x = 0.0;
                V.x = -V.x * mRest;
            }
            if (P.x > 1.0 && V.x > 0.0) {
                P.x = 1.0;
                V.x = -V.x * mRest;
            }
        }

        zSpeed *= k;
        z = clamp(z + zSpeed * dt, -1.1, 3.0);
        ang += spin * dt;
        spin *= exp(-dt / 1.5);
        tilt += tiltSpeed * dt;
        tiltSpeed *= exp(-dt / 2.0);

        life -= dt / max(mLife * lifeS, 1e-4);
        if (P.x < -0.2 || P.x > 1.2 || P.y < -0.2 || P.y > 1.35) life = 0.0;
    } else if (h21(vec2(fi, seed)) < min(amount * 0.6 * mSpawn, 0.95)) {
        // Birth: the first of 24 random places on the moving edge of the opaque subject.
        for (int c = 0; c < 24; ++c) {
            float fc = float(c);
            vec2 q = vec2(h21(vec2(fi * 1.37 + fc, seed * 1.1)), h21(vec2(fc * 2.11 + fi, seed * 1.7 + 3.0)));
            vec2 bv = texture(physTex, q).rg * 1.6;
            float spd = length(vec2(bv.x * aspect, bv.y));
            float edge = 1.0 - abs(texture(fieldTex, q).b - 0.5) * 2.0;
            float mot = useMotion > 0.5 ? texture(motionTex, q).r : 1.0;
            if (edge < 0.35 || mot < 0.3 || texture(fxTex, q).a < 0.6) continue;
            vec2 gn = largeBlurGradient(q);
            float gLen = length(gn);
            vec2 nout = gLen > 1e-5 ? -gn / gLen : vec2(0.0);
            bool drip = mDrip > 0.0 && nout.y < -0.55 && spd < 0.15;
            if (spd < 0.15 && !drip) continue;
            if (drip && h21(vec2(fi + 3.0, seed * 2.3)) > 0.25) continue;

            vec4 hh = vec4(h21(vec2(fi, seed + 7.0)), h21(vec2(fi + 9.0, seed)), h21(vec2(seed, fi * 3.0)),
                           h21(vec2(seed * 0.7, fi + 11.0)));
            float strong = smoothstep(0.15, 1.2, spd);
            P = q;
            if (drip) {
                V = vec2(0.0, -0.05);
            } else {
                V = bv * mInherit * inertia
                    + nout * (mPop * (0.6 + 0.8 * hh.z) * (0.5 + strong)) * vec2(1.0 / aspect, 1.0) * inertia
                    + (hh.xy - 0.5) * vec2(0.14 / aspect, 0.14) * (0.5 + strong);
            }
            z = 0.0;
            zSpeed = drip ? 0.0 : (hh.w - 0.5) * 2.0 * (mPop * 1.8 + 0.15) * (0.4 + strong) * inertia;
            life = 1.0;
            grav = (mG >= 0.0 && mG < 0.5) ? 0.02 + 0.12 * hh.x : mG * (0.8 + 0.4 * hh.x);
            ang = 0.0;
            spin = (hh.y - 0.5) * 2.0 * mSpin * (0.5 + strong);
            tilt = 0.0;
            tiltSpeed = (hh.z - 0.5) * 2.0 * (mSpin * 1.2 + 0.4) * (0.4 + strong);

            float sMid = 0.5 * (mSizeMin + mSizeMax);
            float sizeTarget = mSizeBy >= 0.0 ? mSizeMax : mSizeMin;
            size = mix(sMid, sizeTarget, strong * abs(mSizeBy)) * (0.65 + 0.7 * hh.z);
            size *= exp((hh.w - 0.5) * 1.9);
            size = clamp(size, mSizeMin * 0.4, mSizeMax * 2.0);

            // Light pieces are flung harder, heavy ones lag behind the body.
            float massK = clamp(size / max(sMid, 1e-4), 0.4, 2.5);
            if (!drip) {
                vec2 inh = bv * mInherit * inertia;
                V = (V - inh) / sqrt(massK) + inh * (0.7 + 0.6 * fract(hh.y * 5.3));
            }
            lifeSpan = 0.6 + 0.8 * fract(hh.x * 7.31 + hh.w);
            phaseSeed = hh.x * 97.0;
            born = 1.0;
            break;
        }
    }

    if (stage < 0.5)
        fragColor = vec4(P, V);
    else if (stage < 1.5)
        fragColor = vec4(max(life, 0.0), grav, ang, spin);
    else if (stage < 2.5)
        fragColor = vec4(size, phaseSeed, born, lifeSpan);
    else
        fragColor = vec4(z, zSpeed, tilt, tiltSpeed);
}
)GLSL";

// 12 x 8 tiles of 32 x 32 texels (kAtlasGrid), piece i in column i mod 12, row i div 12. A piece
// born this frame takes a square of the effect output of half-side = its radius, centred on it;
// every other tile keeps its snapshot.
inline constexpr const char kDebrisAtlasFS[] = R"GLSL(
in vec2 uv;
out vec4 fragColor;

uniform sampler2D fxTex;
uniform sampler2D prevAtlas;
uniform sampler2D s0Tex;
uniform sampler2D s2Tex;
uniform float aspect;

void main() {
    vec2 grid = uv * kAtlasGrid;
    ivec2 tile = clamp(ivec2(floor(grid)), ivec2(0), ivec2(DEBRIS_ATLAS_COLUMNS - 1, DEBRIS_ATLAS_ROWS - 1));
    int i = tile.y * DEBRIS_ATLAS_COLUMNS + tile.x;
    vec4 s2 = texelFetch(s2Tex, ivec2(i, 0), 0);
    if (s2.z < 0.5) {
        fragColor = texture(prevAtlas, uv);
        return;
    }
    vec2 pos = texelFetch(s0Tex, ivec2(i, 0), 0).xy;
    vec2 loc = fract(grid) * 2.0 - 1.0;
    fragColor = texture(fxTex, pos + loc * s2.x * vec2(1.0 / aspect, 1.0));
}
)GLSL";

// Reach of every piece for the drawing pass, column i of a 96 x 3 float target.
//   row 0: projected centre (xy), reach radius (z), layer (w: 0 dead, that is life <= 0;
//          1 alive behind the subject; 2 alive in front of it). The drawing pass rejects a
//          piece at a pixel from this texel alone.
//   row 1: what the contact shadow needs: projected centre x, strength (0 for a piece too high
//          or not alive enough to cast one) and spread, 2 x projected size squared (at least
//          1e-6).
//   row 2, columns 0 to 23: a circle holding the reach of every live piece of the group of
//          four 4g .. 4g + 3 (centre xy, radius z with a margin far above rounding, so a pixel
//          outside it is outside each of their reaches), and the highest layer among them (w).
//   row 2, columns 24 to 27: x holds, as an exact float of 24 bits, which of the pieces
//          24c .. 24c + 23 (c = column - 24) cast a contact shadow (strength not 0); a piece of
//          strength 0 adds nothing to the shadow's maximum, so the drawing pass visits only these.
//   row 2, column 28: x holds, likewise, which of the 24 groups have a live piece (bit g for
//          group g), so the tile pass visits only those.
// The expressions are those of the drawing pass, so both agree on every piece to the last bit.
inline constexpr const char kDebrisReachFS[] = R"GLSL(
out vec4 fragColor;

uniform sampler2D s0Tex;
uniform sampler2D s1Tex;
uniform sampler2D s2Tex;
uniform sampler2D s3Tex;

uniform float lastDt;
uniform float aspect;
uniform float mStretch;
uniform float mExpand;
uniform float mFlutA;

// Projected centre, reach and layer of piece i.
vec4 reachOf(int i) {
    vec4 s0 = texelFetch(s0Tex, ivec2(i, 0), 0);
    vec4 s2 = texelFetch(s2Tex, ivec2(i, 0), 0);
    vec4 s3 = texelFetch(s3Tex, ivec2(i, 0), 0);
    float life = texelFetch(s1Tex, ivec2(i, 0), 0).x;
    float z = s3.x;
    PieceView v = viewOf(s0, s2.x, z, aspect);
    float ext = v.size * (1.0 + mStretch * v.speed * 8.0) * (1.0 + mExpand) * 1.7 + mFlutA * 0.2
              + v.speed * lastDt * 1.5;
    return vec4(v.centre, ext, life > 0.0 ? (z < -0.05 ? 2.0 : 1.0) : 0.0);
}

// Contact-shadow terms of piece i: projected centre x, strength, spread.
vec4 shadowOf(int i) {
    vec4 s0 = texelFetch(s0Tex, ivec2(i, 0), 0);
    float sz = texelFetch(s2Tex, ivec2(i, 0), 0).x;
    float z = texelFetch(s3Tex, ivec2(i, 0), 0).x;
    float life = texelFetch(s1Tex, ivec2(i, 0), 0).x;
    PieceView v = viewOf(s0, sz, z, aspect);
    float hgt = s0.y - 0.03;
    float alive = life >= 0.001 ? 1.0 : 0.0;
    float strength = hgt < 0.2 ? exp(-max(hgt, 0.0) * 12.0) * alive * 0.5 : 0.0;
    return vec4(v.centre.x, strength, max(v.size * v.size * 2.0, 1e-6), 0.0);
}

void main() {
    int i = int(gl_FragCoord.x);
    if (gl_FragCoord.y < 1.0) {
        fragColor = reachOf(i);
    } else if (gl_FragCoord.y < 2.0) {
        fragColor = shadowOf(i);
    } else if (i >= DEBRIS_GROUPS && i < DEBRIS_LIVE_COLUMN) {
        uint casters = 0u;
        for (int k = 0; k < DEBRIS_LIST_BITS; ++k)
            if (shadowOf(DEBRIS_LIST_BITS * (i - DEBRIS_GROUPS) + k).y != 0.0) casters |= 1u << uint(k);
        fragColor = vec4(float(casters), 0.0, 0.0, 0.0);
    } else if (i == DEBRIS_LIVE_COLUMN) {
        uint live = 0u;
        for (int k = 0; k < DEBRIS_PIECES; ++k)
            if (reachOf(k).w > 0.5) live |= 1u << uint(k / 4);
        fragColor = vec4(float(live), 0.0, 0.0, 0.0);
    } else if (i < DEBRIS_GROUPS) {
        vec4 r[4] = vec4[4](reachOf(4 * i), reachOf(4 * i + 1), reachOf(4 * i + 2), reachOf(4 * i + 3));
        vec2 lo = vec2(1e30);
        vec2 hi = vec2(-1e30);
        float layer = 0.0;
        bool wild = false;
        for (int k = 0; k < 4; ++k) {
            if (r[k].w < 0.5) continue;
            lo = min(lo, r[k].xy);
            hi = max(hi, r[k].xy);
            layer = max(layer, r[k].w);
            wild = wild || isnan(r[k].z) || isinf(r[k].z) || any(isnan(r[k].xy)) || any(isinf(r[k].xy));
        }
        vec2 c = (lo + hi) * 0.5;
        float radius = 0.0;
        for (int k = 0; k < 4; ++k)
            if (r[k].w > 0.5) radius = max(radius, length(r[k].xy - c) + r[k].z);
        // A group with a piece of unusable numbers is never rejected as a whole.
        fragColor = wild ? vec4(0.0, 0.0, 1e30, layer) : vec4(c, radius * 1.001 + 1e-4, layer);
    } else {
        fragColor = vec4(0.0);
    }
}
)GLSL";

// Which groups of four pieces can reach each tile of the output: one texel per tile of a
// `tileGrid` grid over the host viewport (uv runs 0..1 across it). x: the groups with a live
// piece whose reach touches the tile; y: the groups with a live piece in front of the subject
// whose reach touches it. Both are exact floats of 24 bits, bit g for group g. Only the groups
// with a live piece are visited (reachTex row 2, column 28). A reach touches the tile when its
// circle comes within `kTileMargin` of the tile's rectangle; the margin, in frame heights, is
// far above the rounding of a pixel's place, so a pixel of the tile never meets a piece its
// tile does not list. Reaches of unusable numbers (NaN) fail every rejection and are listed
// everywhere, as the drawing pass would draw them.
inline constexpr const char kDebrisTileFS[] = R"GLSL(
out vec4 fragColor;

uniform sampler2D reachTex;
uniform float aspect;
uniform vec2 tileGrid;

const float kTileMargin = 1e-3;

// Distance from p to the rectangle of centre c and half-size h (0 inside).
float rectDistance(vec2 p, vec2 c, vec2 h) { return length(max(abs(p - c) - h, 0.0)); }

void main() {
    vec2 t = floor(gl_FragCoord.xy);
    vec2 lo = t / tileGrid;
    vec2 hi = (t + 1.0) / tileGrid;
    vec2 c = vec2((lo.x + hi.x) * 0.5 * aspect, (lo.y + hi.y) * 0.5);
    vec2 h = vec2((hi.x - lo.x) * 0.5 * aspect, (hi.y - lo.y) * 0.5);
    uint reached = 0u;
    uint reachedFront = 0u;
    uint live = uint(texelAt(reachTex, ivec2(DEBRIS_LIVE_COLUMN, 2), kReachSize).x);
    while (live != 0u) {
        int g = findLSB(live);
        live &= live - 1u;
        vec4 gc = texelAt(reachTex, ivec2(g, 2), kReachSize);
        if (!(gc.w > 0.5) || rectDistance(gc.xy, c, h) > gc.z + kTileMargin) continue;
        for (int k = 0; k < 4; ++k) {
            vec4 r = texelAt(reachTex, ivec2(4 * g + k, 0), kReachSize);
            if (r.w > 0.5 && !(rectDistance(r.xy, c, h) > r.z + kTileMargin)) {
                reached |= 1u << uint(g);
                if (r.w > 1.5) reachedFront |= 1u << uint(g);
            }
        }
    }
    fragColor = vec4(float(reached), float(reachedFront), 0.0, 0.0);
}
)GLSL";

// Which contact-shadow casters can darken each column of the tile grid (one texel per column;
// uv.x runs 0..1 across the viewport in `columns` equal columns, as the tile grid's): x, y, z, w
// hold, as exact floats of 24 bits, which of the pieces 24c .. 24c + 23 (c = 0 .. 3) are listed.
// A caster adds exp(-d / spread) x strength to a pixel, with d at least the square of the pixel's
// distance in x to the caster's centre; from d = 110 spread on, that is 0 in float (e^-110 is
// below the smallest denormal), so a column lists only the casters within sqrt(110 spread) of
// it, `margin` (frame heights) included. A caster of unusable numbers (NaN) is listed everywhere.
inline constexpr const char kDebrisShadowColumnsFS[] = R"GLSL(
out vec4 fragColor;
uniform sampler2D reachTex;
uniform float aspect;
uniform float columns;
uniform float margin;
void main() {
    float column = floor(gl_FragCoord.x);
    float x0 = column / columns * aspect;
    float x1 = (column + 1.0) / columns * aspect;
    vec4 lists = vec4(0.0);
    for (int c = 0; c < 4; ++c) {
        uint casters = uint(texelFetch(reachTex, ivec2(DEBRIS_GROUPS + c, 2), 0).x);
        uint near = 0u;
        while (casters != 0u) {
            int k = findLSB(casters);
            casters &= casters - 1u;
            vec4 sh = texelFetch(reachTex, ivec2(DEBRIS_LIST_BITS * c + k, 1), 0);
            float dx = max(max(x0 - sh.x, sh.x - x1) - margin, 0.0);
            if (!(dx * dx > 110.0 * sh.z) || isnan(sh.x)) near |= 1u << uint(k);
        }
        lists[c] = float(near);
    }
    fragColor = lists;
}
)GLSL";

// The pixels the drawing program must run on, as quads made from gl_VertexID alone (no vertex
// buffer) over the viewport: quad k < 96 is the square around piece k's reach (reachTex row 0);
// quad 96 + j is column j of the bottom 8% band, where the contact shadow falls when the column
// lists a caster (shadowTex, from kDebrisShadowColumnsFS). A dead piece, or a column without a
// caster, collapses to a point and covers nothing. A reach of unusable numbers (NaN) covers the
// whole viewport, as the drawing program would draw it there. Every quad reaches two pixels past
// what it must cover (not past the viewport), so a pixel whose place rounds either way is always
// covered: a pixel covered without need is drawn the same as the effect output alone.
inline constexpr const char kDebrisMarkVS[] = R"GLSL(
uniform sampler2D reachTex;
uniform sampler2D shadowTex;
uniform float aspect;
uniform vec2 pixelClip;   // one viewport pixel in clip units
flat out vec3 disc;       // the reach (centre, radius) the mark program keeps; radius < 0: all
flat out float behind;    // 1 where the quad matters only where the effect output is not opaque

const vec2 kCorners[6] = vec2[6](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(1.0, 1.0),
                                 vec2(-1.0, -1.0), vec2(1.0, 1.0), vec2(-1.0, 1.0));

void main() {
    int k = gl_VertexID / 6;
    vec2 corner = kCorners[gl_VertexID % 6];
    vec2 lo = vec2(-1.0), hi = vec2(1.0);
    bool covers = false;
    disc = vec3(0.0, 0.0, -1.0);
    behind = 1.0;
    if (k < DEBRIS_PIECES) {
        vec4 r = texelFetch(reachTex, ivec2(k, 0), 0);
        bool wild = any(isnan(r.xyz)) || any(isinf(r.xyz));
        covers = r.w > 0.5;
        behind = r.w > 1.5 ? 0.0 : 1.0;
        if (covers && !wild) {
            vec2 centre = vec2(r.x / aspect, r.y) * 2.0 - 1.0;
            vec2 extent = vec2(r.z / aspect, r.z) * 2.0 + 2.0 * pixelClip;
            lo = centre - extent;
            hi = centre + extent;
            disc = r.xyz;
        }
    } else {
        int j = k - DEBRIS_PIECES;
        float columns = float(textureSize(shadowTex, 0).x);
        covers = any(notEqual(texelFetch(shadowTex, ivec2(j, 0), 0), vec4(0.0)));
        lo.x = float(j) / columns * 2.0 - 1.0 - 2.0 * pixelClip.x;
        hi = vec2(float(j + 1) / columns * 2.0 - 1.0 + 2.0 * pixelClip.x, 0.08 * 2.0 - 1.0 + 2.0 * pixelClip.y);
    }
    vec2 clip = clamp(mix(lo, hi, corner * 0.5 + 0.5), vec2(-1.0), vec2(1.0));
    gl_Position = covers ? vec4(clip, 0.0, 1.0) : vec4(-2.0, -2.0, 0.0, 1.0);
}
)GLSL";

// Marks the covered pixels in the stencil only: a piece's square only within two pixels
// (`margin`, frame heights) of its reach's circle, and, where the effect output has the
// viewport's size (`opaqueTexels`), a piece behind the subject or a shadow column only where the
// effect output is not opaque (the drawing program draws nothing of them there).
inline constexpr const char kDebrisMarkFS[] = R"GLSL(
flat in vec3 disc;
flat in float behind;
out vec4 fragColor;
uniform sampler2D fxTex;
uniform vec2 viewSize;
uniform float aspect;
uniform float margin;
uniform float opaqueTexels;
void main() {
    vec2 uv = gl_FragCoord.xy / viewSize;
    if (opaqueTexels > 0.5 && behind > 0.5 && texture(fxTex, uv).a >= 1.0) discard;
    if (disc.z >= 0.0 && length(vec2(uv.x * aspect, uv.y) - disc.xy) > disc.z + margin) discard;
    fragColor = vec4(0.0);
}
)GLSL";
// Copies the composed frame texel for texel into the host viewport (where a blit cannot).
inline constexpr const char kDebrisCopyFS[] = R"GLSL(
out vec4 fragColor;
uniform sampler2D composeTex;
uniform ivec2 origin;   // the host viewport's lower left corner
void main() { fragColor = texelFetch(composeTex, ivec2(gl_FragCoord.xy) - origin, 0); }
)GLSL";

// The frame where no piece and no contact shadow can reach: the effect output with colour
// clamped to alpha, exactly as kDebrisDrawFS computes it where it draws nothing. It fills the
// composing target before the drawing program runs on the marked pixels.
inline constexpr const char kDebrisPlainFS[] = R"GLSL(
in vec2 uv;
out vec4 fragColor;
uniform sampler2D fxTex;
void main() {
    vec4 f = texture(fxTex, uv);
    float a = clamp(f.a, 0.0, 1.0);
    fragColor = vec4(clamp(f.rgb, vec3(0.0), vec3(a)), a);
}
)GLSL";

// The finished frame: pieces behind the subject, the effect output, pieces in front, lit as
// small objects (key light, room light taken from the picture, floor bounce) and shaped by
// mShape. Writes valid premultiplied colour.
//
// It runs only on the pixels the marking chose (see DebrisSystem::DrawPass): a rasteriser that
// runs a group of pixels in lockstep pays for the body of the piece loop at least once however
// few pixels enter it. A pixel reads its tile's texel (tileTex, from kDebrisTileFS) and walks only
// the groups listed there, in index order. Within a listed group the pixel first tests the
// group's circle, then each piece against its reach texel (reachTex rows 2 and 0, from
// kDebrisReachFS). The walk alternates the drawing of a piece with a scan to the next piece in
// reach, so a pixel pays for the shading of the pieces that reach it and not for the others,
// also on a rasteriser that runs a group of pixels in lockstep and can only leave a loop early,
// never skip a branch. The room light (four taps) and the floor-bounce tap are taken once, when
// the first piece is drawn. The contact shadow visits only the pieces that cast one and can
// darken the pixel's column (shadowTex, from kDebrisShadowColumnsFS), and only in the bottom 8%
// of the frame. Where the effect output is opaque (alpha 1) everything behind it is covered
// exactly, so there the pixel takes the tile's groups with a piece in front, rejects pieces
// behind the subject and casts no contact shadow.
inline constexpr const char kDebrisDrawFS[] = R"GLSL(
in vec2 uv;
out vec4 fragColor;

uniform sampler2D fxTex;
// The effect output again, for the pixel's own sample, filtered whatever the render size (where
// the effect output has the viewport's size a filtered sample at the texel's centre is the texel):
// one sampler state, so a driver that builds code per sampler state builds one for every size.
uniform sampler2D fxPixelTex;
uniform sampler2D atlasTex;
uniform sampler2D s0Tex;
uniform sampler2D s1Tex;
uniform sampler2D s2Tex;
uniform sampler2D s3Tex;
uniform sampler2D reachTex;
uniform sampler2D tileTex;
uniform sampler2D shadowTex;

uniform float lastDt;
uniform float aspect;
uniform float ptime;
uniform float mLife;
uniform float mStretch;
uniform float mExpand;
uniform float mTwinkle;
uniform float mAdditive;
uniform float mQuant;
uniform float mFlutA;
uniform float mFlutW;
// The material's piece shape, 0 to 8 (chip, shard, leaf, drop, puff, glint, spark, grain, pixel):
// a uniform, or a constant where DEBRIS_SHAPE is defined in front of this text (a rasteriser that
// runs pixels in lockstep pays for every shape's branch for every piece drawn unless the other
// branches are left out).
#ifdef DEBRIS_SHAPE
const int mShape = DEBRIS_SHAPE;
#else
uniform int mShape;
#endif

const vec3 LK = vec3(-0.4472, 0.6202, 0.6202);   // key light direction

vec3 unpm(vec4 v, vec3 d) { return v.a > 0.001 ? v.rgb / v.a : d; }

float satan(float y, float x) { return abs(x) + abs(y) < 1e-20 ? 0.0 : atan(y, x); }

vec4 atlasAt(int i, vec2 t) {
    vec2 tile = vec2(float(i % DEBRIS_ATLAS_COLUMNS), float(i / DEBRIS_ATLAS_COLUMNS));
    return texture(atlasTex, (tile + t) / kAtlasGrid);
}

// The first live piece from index i on whose reach covers P (and that is in front where the
// subject is opaque, layer 1.5), or DEBRIS_PIECES. Only the groups in `groups` are visited; one
// whose circle misses P is passed over with one fetch, then the four of a group reached are
// tested one by one.
int nextInReach(int i, uint groups, vec2 P, float layer) {
    while (true) {
        uint rest = groups & (0xFFFFFFFFu << uint(i >> 2));
        if (rest == 0u) return DEBRIS_PIECES;
        int grp = findLSB(rest);
        int b = grp * 4;
        i = max(i, b);
        vec4 g = texelAt(reachTex, ivec2(grp, 2), kReachSize);
        if (g.w > layer && !(length(P - g.xy) > g.z)) {
            vec4 r0 = texelAt(reachTex, ivec2(b, 0), kReachSize);
            vec4 r1 = texelAt(reachTex, ivec2(b + 1, 0), kReachSize);
            vec4 r2 = texelAt(reachTex, ivec2(b + 2, 0), kReachSize);
            vec4 r3 = texelAt(reachTex, ivec2(b + 3, 0), kReachSize);
            bool h0 = b >= i && r0.w > layer && !(length(P - r0.xy) > r0.z);
            bool h1 = b + 1 >= i && r1.w > layer && !(length(P - r1.xy) > r1.z);
            bool h2 = b + 2 >= i && r2.w > layer && !(length(P - r2.xy) > r2.z);
            bool h3 = r3.w > layer && !(length(P - r3.xy) > r3.z);
            if (h0 || h1 || h2 || h3) return b + (h0 ? 0 : (h1 ? 1 : (h2 ? 2 : 3)));
        }
        i = b + 4;
    }
    return DEBRIS_PIECES;
}

void main() {
    vec4 f = texture(fxPixelTex, uv);
    vec2 P = vec2(uv.x * aspect, uv.y);
    vec4 front = vec4(0.0);
    vec4 back = vec4(0.0);
    float floorShadow = 0.0;
    vec3 glowFront = vec3(0.0);
    vec3 glowBehind = vec3(0.0);
    bool shiny = mShape == 1 || mShape == 3 || mShape == 8;

    // Room light around this pixel and the floor below it, the same for every piece drawn
    // here: taken when the first piece is drawn.
    bool lightTaken = false;
    vec3 env = vec3(0.0);
    vec4 floorTap = vec4(0.0);

    // Contact shadow of live pieces near the bottom edge, whether or not they reach the pixel.
    bool opaque = f.a >= 1.0;
    ivec2 grid = textureSize(tileTex, 0);
    ivec2 tile = clamp(ivec2(uv * vec2(grid)), ivec2(0), grid - 1);
    if (uv.y < 0.08 && !opaque) {
        vec4 lists = texelAt(shadowTex, ivec2(tile.x, 0), vec2(float(grid.x), 1.0));
        for (int c = 0; c < 4; ++c) {
            uint casters = uint(lists[c]);
            while (casters != 0u) {
                int i = DEBRIS_LIST_BITS * c + findLSB(casters);
                casters &= casters - 1u;
                vec4 sh = texelAt(reachTex, ivec2(i, 1), kReachSize);
                vec2 sp = vec2(P.x - sh.x, (P.y - 0.03) * 5.0);
                floorShadow = max(floorShadow, exp(-dot(sp, sp) / sh.z) * sh.y);
            }
        }
    }

    float layer = opaque ? 1.5 : 0.5;
    vec4 tileGroups = texelAt(tileTex, tile, vec2(grid));
    uint groups = uint(opaque ? tileGroups.y : tileGroups.x);
    // The pieces in reach, in index order. The next one is found at the end of each turn, so a
    // group of pixels run in lockstep leaves the loop as soon as its last pixel has drawn its
    // last piece, without one more turn through the drawing.
    int i = nextInReach(0, groups, P, layer);
    if (i < DEBRIS_PIECES) do {

        if (!lightTaken) {
            vec4 envS = texture(fxTex, uv + vec2(0.05 / aspect, 0.0)) + texture(fxTex, uv - vec2(0.05 / aspect, 0.0))
                      + texture(fxTex, uv + vec2(0.0, 0.05)) + texture(fxTex, uv - vec2(0.0, 0.05));
            env = unpm(envS * 0.25, vec3(0.0)) * min(envS.a * 0.25 + 0.15, 1.0);
            floorTap = texture(fxTex, vec2(uv.x, 0.04));
            lightTaken = true;
        }

        float fi = float(i);
        vec4 s0 = texelAt(s0Tex, ivec2(i, 0), kStateSize);
        vec4 s1 = texelAt(s1Tex, ivec2(i, 0), kStateSize);
        vec4 s2 = texelAt(s2Tex, ivec2(i, 0), kStateSize);
        vec4 s3 = texelAt(s3Tex, ivec2(i, 0), kStateSize);
        float z = s3.x;
        PieceView view = viewOf(s0, s2.x, z, aspect);
        vec2 dp0 = P - view.centre;
        float life = s1.x;

        float age = (1.0 - life) * mLife;
        float ph = s2.y;
        float endB = 1.0 - smoothstep(0.0, 0.5, life);
        float sz = max(view.size * (1.0 + mExpand * (1.0 - life)) * (1.0 + 0.35 * endB), 1e-5);

        vec2 dp = dp0 - vec2(mFlutA / max(mFlutW, 0.001) * sin(mFlutW * age + ph), 0.0) * view.persp;
        float blurLen = view.speed * lastDt * 0.5 / max(sz, 1e-4);
        if (view.speed > 1e-4 && mShape != 3 && mShape != 6) {
            vec2 e = view.velocity / view.speed;
            dp -= e * dot(dp, e) * (1.0 - 1.0 / (1.0 + blurLen));
        }
        if (mQuant > 0.5) {
            float q = max(sz, 0.004);
            dp = P - (floor(view.centre / q) + 0.5) * q;
        }

        float ang = s1.z + (mFlutW > 0.0 ? 0.7 * sin(mFlutW * age + ph * 1.3) : 0.0);
        float tilt = s3.z + (mFlutW > 0.0 ? 0.9 * sin(mFlutW * 0.7 * age + ph) : 0.0);
        float ct = cos(tilt);
        float fore = max(abs(ct), mShape == 2 ? 0.38 : 0.2);
        float ca = cos(ang);
        float sa = sin(ang);
        vec2 l = vec2(ca * dp.x + sa * dp.y, -sa * dp.x + ca * dp.y) / sz;
        vec2 lf = vec2(l.x / fore, l.y);

        vec3 n = normalize(vec3(ca * sin(tilt), sa * sin(tilt), ct));
        float dif = abs(dot(n, LK));
        float backside = ct < 0.0 ? 0.62 : 1.0;

        bool visible = true;
        float m = 0.0;
        vec4 pc = vec4(0.0);
        float emissive = 0.0;
        float thick = 0.0;
        vec2 tuv = clamp(lf * 0.5 + 0.5, 0.02, 0.98);
        // The one atlas sample the shape reads: its own place in the tile for chip, shard and leaf,
        // the tile centre for drop, glint, spark and grain, a slow swirl for the puff, the
        // unrotated square for the pixel.
        vec2 at = (mShape == 0 || mShape == 1 || mShape == 2) ? tuv
                : (mShape == 3 || mShape == 5 || mShape == 6 || mShape == 7) ? vec2(0.5)
                : mShape == 4 ? clamp(l * 0.15 + 0.5, 0.02, 0.98)
                : clamp(dp / sz * 0.5 + 0.5, 0.02, 0.98);
        vec4 tile = atlasAt(i, at);

        if (mShape == 0) {
            // chip
            float th = satan(lf.y, lf.x);
            float rr = 0.72 + 0.14 * sin(3.0 * th + ph) + 0.08 * sin(5.0 * th + 1.7 * ph);
            float r = length(lf);
            m = 1.0 - smoothstep(rr - 0.06, rr, r);
            thick = smoothstep(rr - 0.12 - (1.0 - fore) * 0.25, rr - 0.04, r) * 0.35;
            pc = tile;
        } else if (mShape == 1) {
            // shard
            float nn = 3.0 + floor(fract(ph * 0.37) * 3.0);
            float th = satan(lf.y, lf.x) + ph;
            float rp = cos(3.14159 / nn) / cos(mod(th, 6.28318 / nn) - 3.14159 / nn);
            float r = length(lf);
            m = 1.0 - smoothstep(0.82 * rp - 0.03, 0.82 * rp, r);
            thick = smoothstep(0.82 * rp - 0.1 - (1.0 - fore) * 0.35, 0.82 * rp - 0.02, r);
            pc = tile;
            pc.rgb += 0.3 * thick * pc.a;
        } else if (mShape == 2) {
            // leaf
            float w = 0.42 * pow(max(1.0 - lf.y * lf.y, 0.0), 0.7);
            m = (1.0 - smoothstep(w - 0.05, w, abs(lf.x))) * (abs(lf.y) <= 1.0 ? 1.0 : 0.0);
            thick = smoothstep(w - 0.1, w - 0.02, abs(lf.x)) * 0.25;
            pc = tile;
            pc.rgb *= 0.85 + 0.3 * smoothstep(-0.4, 0.4, lf.x);
            pc.rgb += vec3(0.12, 0.14, 0.05) * exp(-lf.x * lf.x * 90.0) * pc.a;
        } else if (mShape == 3) {
            // drop
            vec2 e = view.speed > 1e-4 ? view.velocity / view.speed : vec2(0.0, -1.0);
            vec2 q = vec2(dot(dp, e), e.x * dp.y - e.y * dp.x) / sz;
            q.x /= 1.0 + mStretch * view.speed * 8.0 + blurLen;
            float r = length(q);
            m = 1.0 - smoothstep(0.85, 1.0, r);
            vec3 body = unpm(tile, vec3(0.6));
            vec3 nd = vec3(0.9 * q, sqrt(max(1.0 - dot(q, q) * 0.81, 0.0)));
            float fr = pow(max(1.0 - nd.z, 0.0), 3.0);
            vec3 col = mix(body * 1.05 + 0.08, env + body * 0.6 + 0.25, fr);
            col += 1.6 * pow(max(dot(reflect(-LK, nd), vec3(0.0, 0.0, 1.0)), 0.0), 50.0);
            pc = vec4(col, 0.85 + 0.15 * fr);
            n = nd;
            dif = 1.0;
            backside = 1.0;
        } else if (mShape == 4) {
            // puff
            float rot = age * (0.6 + 0.4 * fract(ph));
            vec2 o1 = vec2(cos(ph + rot), sin(ph + rot)) * 0.45;
            vec2 o2 = vec2(cos(1.7 * ph - rot), sin(1.7 * ph - rot)) * 0.4;
            float r = length(l);
            m = (exp(-2.2 * r * r) + 0.7 * exp(-3.0 * dot(l - o1, l - o1)) + 0.6 * exp(-3.5 * dot(l - o2, l - o2))) * 0.32;
            pc = vec4(unpm(tile, vec3(0.5)), 1.0);
            emissive = mAdditive;
        } else if (mShape == 5) {
            // glint
            float r = length(l);
            float tw = 0.55 + 0.45 * sin(ptime * (14.0 + 10.0 * fract(ph)) + 5.0 * ph);
            m = (exp(-14.0 * r * r) + (exp(-22.0 * abs(l.x)) * exp(-1.5 * l.y * l.y)
                                      + exp(-22.0 * abs(l.y)) * exp(-1.5 * l.x * l.x)) * 0.5)
              * mix(1.0, tw, mTwinkle);
            pc = vec4(mix(unpm(tile, vec3(1.0)), vec3(1.0), 0.35) * 1.6, 1.0);
            emissive = 1.0;
        } else if (mShape == 6) {
            // spark
            vec2 e = view.speed > 1e-4 ? view.velocity / view.speed : vec2(0.0, 1.0);
            vec2 q = vec2(dot(dp, e), e.x * dp.y - e.y * dp.x) / sz;
            float len = 1.0 + mStretch * view.speed * 14.0 + blurLen;
            float along = clamp(q.x / len, -1.0, 0.3);
            m = exp(-6.0 * q.y * q.y) * smoothstep(-1.0, -0.2, along) * (1.0 - smoothstep(0.0, 0.3, q.x / len));
            m *= mix(1.0, 0.7 + 0.3 * sin(ptime * 30.0 + 7.0 * ph), mTwinkle);
            float cool = smoothstep(0.0, 1.0, age / max(mLife, 0.001));
            vec3 hot = mix(unpm(tile, vec3(1.0, 0.7, 0.3)), vec3(1.0, 0.95, 0.8), 0.4) * 1.8;
            pc = vec4(mix(hot, vec3(1.0, 0.35, 0.08), cool * 0.6), 1.0);
            emissive = 1.0;
        } else if (mShape == 7) {
            // grain
            m = 1.0 - smoothstep(0.7, 1.0, length(l));
            pc = vec4(unpm(tile, vec3(0.7)) * (0.8 + 0.4 * h21(vec2(fi, 3.0))), 1.0);
        } else {
            // pixel: blinks out about 18% of the time, re-drawn 15 times a second
            visible = h21(vec2(fi, floor(ptime * 15.0))) >= 0.18;
            vec2 lq = dp / sz;
            float edgeDist = max(abs(lq.x), abs(lq.y));
            m = edgeDist <= 0.7 ? 1.0 : 0.0;
            thick = edgeDist >= 0.55 ? 0.4 : 0.0;
            pc = tile;
        }

        if (emissive < 0.5 && mShape != 3) {
            vec3 alb = unpm(pc, vec3(0.5));
            float nearFloor = exp(-max(s0.y - 0.03, 0.0) * 10.0);
            vec3 floorBounce = unpm(floorTap, env) * 0.25 * nearFloor;
            vec3 col = alb * (0.34 + 0.8 * dif) * backside + env * alb * 0.45 + floorBounce * alb;
            col = mix(col, col * 0.55, thick);
            if (shiny) col += 0.8 * pow(max(dot(reflect(-LK, n), vec3(0.0, 0.0, 1.0)), 0.0), 40.0);
            pc = vec4(min(col, vec3(1.0)) * pc.a, pc.a);
        }
        pc.rgb *= 0.72 + 0.56 * fract(ph * 3.17);

        if (mShape == 4) m /= (1.0 + mExpand * (1.0 - life)) * (1.0 + mExpand * (1.0 - life));
        if (mShape == 5) m += 0.18 / (1.0 + 10.0 * dot(l, l));

        // The last part of the life melts into a soft blob.
        float rb = length(lf);
        float blob = exp(-1.6 * rb * rb) * 0.85;
        m = mix(m, min(m, blob) + blob * 0.35, endB) * (1.0 - 0.85 * endB);

        float dz = z;
        float dof = clamp(abs(dz) * 0.35, 0.0, 0.6);
        m *= 1.0 - dof * 0.35;
        if (dz > 0.0) pc.rgb *= 1.0 - clamp(dz * 0.18, 0.0, 0.45);
        m *= smoothstep(0.0, 0.3, life) / (1.0 + blurLen * 0.3);
        if (visible && !(m <= 0.001)) {
            bool inFront = dz < -0.05;
            if (emissive > 0.0) {
                vec3 glow = pc.rgb * m * emissive;
                if (inFront) glowFront += glow;
                else glowBehind += glow;
                pc *= 1.0 - emissive;
            }
            pc *= m;
            if (inFront) front = pc + front * (1.0 - pc.a);
            else back = pc + back * (1.0 - pc.a);
        }
        i = nextInReach(i + 1, groups, P, layer);
    } while (i < DEBRIS_PIECES);

    vec4 gB = vec4(glowBehind, clamp(max(glowBehind.r, max(glowBehind.g, glowBehind.b)), 0.0, 1.0));
    vec4 gF = vec4(glowFront, clamp(max(glowFront.r, max(glowFront.g, glowFront.b)), 0.0, 1.0));
    vec4 behind = back + gB * (1.0 - back.a);
    behind += vec4(0.0, 0.0, 0.0, floorShadow) * (1.0 - behind.a);
    vec4 res = f + behind * (1.0 - f.a);
    vec4 infront = front + gF * (1.0 - front.a);
    vec4 o = infront + res * (1.0 - infront.a);
    o.a = clamp(o.a, 0.0, 1.0);
    fragColor = vec4(clamp(o.rgb, vec3(0.0), vec3(o.a)), o.a);
}
)GLSL";

}  // namespace qfx::shaders
