// The drawing programs against a frozen copy of the drawing pass as it was when every piece shape
// had a program of its own (the shape a constant in the text), with the texel reads and sampler
// states of that pass: the pixel's own sample of the effect output through a nearest-filtering
// sampler where the effect output has the viewport's size. Today one program takes the shape as
// a uniform and another is compiled for the effect's own shape; both must draw every material's
// pieces as the frozen pass does, at the viewport's size and at a reduced render size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "framework/TextureUnits.h"
#include "framework/debris/DebrisMaterials.h"
#include "tests/debris_fixture.h"

using namespace debristest;
using qfx::DebrisSystem;

namespace {

// The constants the frozen texts were compiled with.
constexpr const char kFrozenDefines[] = R"GLSL(
#define DEBRIS_PIECES 96
#define DEBRIS_PIECES_F 96.0
#define DEBRIS_GROUPS 24
#define DEBRIS_LIST_BITS 24
#define DEBRIS_LIVE_COLUMN 28
#define DEBRIS_REACH_ROWS_F 3.0
#define DEBRIS_ATLAS_COLUMNS 12
#define DEBRIS_ATLAS_COLUMNS_F 12.0
#define DEBRIS_ATLAS_ROWS 8
#define DEBRIS_ATLAS_ROWS_F 8.0
)GLSL";

// The helpers in front of the frozen drawing text, frozen with it.
constexpr const char kFrozenCommon[] = R"GLSL(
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

// The drawing text, frozen: compiled once per shape with DEBRIS_SHAPE defined in front of it.
constexpr const char kFrozenDrawFS[] = R"GLSL(
in vec2 uv;
out vec4 fragColor;

uniform sampler2D fxTex;
// The effect output again, for the pixel's own sample: through the nearest sampler where the
// effect output has the viewport's size (the same texel a filtered sample at the texel's centre
// gives), else filtered.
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
// One program per shape (DEBRIS_SHAPE is defined in front of this text): a rasteriser that runs
// pixels in lockstep would otherwise pay for every shape's branch for every piece drawn.
const int mShape = DEBRIS_SHAPE;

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

// Which of the effect's materials is "Auto" (its own shape), and the material options drawn.
struct ShapeCase {
  // The label of the case: the test's name suffix (through the generator passed to
  // INSTANTIATE_TEST_SUITE_P) and what PrintTo prints.
  const char* name;
  // The effect's own material. The test passes it to sys.Configure, and DrawFrozen passes it to
  // qfx::DebrisMaterialRow, so the "Auto" option resolves to the same material row in the system
  // and in the frozen pass.
  int autoMaterial;
  // The material options drawn in turn, each at both render sizes and for two frames. Every entry
  // costs one Prepare, one Seed and two Steps.
  std::vector<int> materials;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in
// failure messages instead of a byte dump of the struct.
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

// Four cases. The first draws every material option; the other three pair "Auto" with one option
// of a different shape, so both the own-shape program and the general program are checked against
// the frozen pass.
const ShapeCase kShapeCases[] = {
    // Every material; "Auto" and "Digital" draw with the program compiled for the pixel shape.
    {"OwnShapePixel",
     9,
     {kAuto, kFragment, kSolid, kLeaf, kWater, kViscous, kGasFire, kLight, kSparks, kSandDust, kDigital}},
    // Other effects' own shapes: the compiled program of chip, leaf and glint, and the general
    // program drawing the pixel shape.
    {"OwnShapeChip", 0, {kAuto, kDigital}},
    {"OwnShapeLeaf", 2, {kAuto, kSparks}},
    {"OwnShapeGlint", 6, {kAuto, kWater}},
};

constexpr int kHostW = 60, kHostH = 36;  // aspect 5/3; bottom 8%: host rows 0 to 2

// Compares the system's drawing with the frozen text drawn over the same state. Both write float
// RGBA targets of the host's size, so the two images are compared texel by texel. Frozen programs
// are compiled per shape on first use and kept until TearDown.
class DebrisDrawProgramTest : public DebrisTest, public ::testing::WithParamInterface<ShapeCase> {
 protected:
  void SetUp() override {
    DebrisTest::SetUp();
    // A fatal failure in the base SetUp leaves nothing usable, so no GL object is created.
    if (HasFatalFailure()) return;
    // A 32-bit float format keeps the comparison at 1e-5 free of 8-bit rounding; the system draws
    // here through f.hostFbo.
    ASSERT_TRUE(bigHost.Create(kHostW, kHostH, GL_RGBA32F));
    // The frozen pass's target, of the same size and format, so the two read-backs line up.
    ASSERT_TRUE(reference.Create(kHostW, kHostH, GL_RGBA32F));
    // The frozen text's texelAt reads tables at texel centres and expects no filtering. This
    // sampler gives it that and clamps at the edges.
    glGenSamplers(1, &nearest);
    glSamplerParameteri(nearest, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glSamplerParameteri(nearest, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glSamplerParameteri(nearest, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(nearest, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  void TearDown() override {
    // Every cached program is deleted, including entries left at 0 by a failed compile; GL ignores
    // a delete of 0.
    for (auto& p : frozen) glDeleteProgram(p.second);
    // SetUp may have stopped before glGenSamplers; nearest then stays 0 and nothing is deleted.
    if (nearest) glDeleteSamplers(1, &nearest);
    bigHost.Release();
    reference.Release();
    DebrisTest::TearDown();
  }

  // Returns the frozen program for one shape, compiling it the first time the shape is asked for.
  GLuint Frozen(int shape) {
    // operator[] inserts 0 for a new shape, so p is the cache slot itself. A failed compile leaves
    // 0 there, and the next call compiles again.
    GLuint& p = frozen[shape];
    if (p) return p;
    const std::string vs = std::string(ffglex::kGlslVersion) + ffglex::kFullscreenVS;
    // The version line must come first in GLSL. DEBRIS_SHAPE follows, because the draw text turns
    // it into the constant mShape. Then come the defines the common helpers use, and finally the
    // draw text that calls them.
    const std::string fs = std::string(ffglex::kGlslVersion) + "#define DEBRIS_SHAPE " + std::to_string(shape) + "\n" +
                           kFrozenDefines + kFrozenCommon + kFrozenDrawFS;
    std::string log;
    p = qfxtest::CompileProgram(vs, fs, &log);
    // EXPECT rather than ASSERT, because the function returns a value. A failed compile prints the
    // log and hands back 0.
    EXPECT_NE(p, 0u) << log;
    return p;
  }

  // Opaque, half-transparent and empty regions, colour above alpha in places; empty bottom rows.
  void FillEffectOutputPattern() {
    // The effect output's size comes from sys, so the fill covers whatever size Prepare gave it:
    // 60x36 or 40x24 here.
    const int w = sys.EffectOutputWidth(), h = sys.EffectOutputHeight();
    std::vector<unsigned char> data(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        unsigned char* t = &data[(size_t(y) * w + x) * 4];
        // The bottom h/10 rows and the right third are transparent. The left third is fully
        // opaque, so the frozen text takes layer 1.5 and the tile's second group list there. The
        // middle third runs from 40 to 239 by row: at y=10, 40 + 90 = 130. Colour is not limited
        // by alpha, so premultiplied colour exceeds alpha in places, which the shader's final
        // clamp of rgb to alpha has to handle.
        const int a = y < h / 10 ? 0 : (x < w / 3 ? 255 : (x < 2 * w / 3 ? 40 + (9 * y) % 200 : 0));
        t[0] = (unsigned char)((x * 6) % 256), t[1] = (unsigned char)((y * 10) % 256);
        t[2] = (unsigned char)((x * 7 + y * 3) % 256), t[3] = (unsigned char)a;
      }
    // The pattern replaces the texture's contents in place, keeping its size and format.
    glBindTexture(GL_TEXTURE_2D, sys.EffectOutputTexture());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, data.data());
    glBindTexture(GL_TEXTURE_2D, 0);
  }

  // Every tile a different gradient, some texels transparent.
  void FillAtlasPattern() {
    // The atlas of the current set, the one DrawFrozen binds as atlasTex.
    const int w = DebrisSystem::kAtlasWidth, h = DebrisSystem::kAtlasHeight;
    std::vector<unsigned char> data(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Tiles of 32 texels in 12 columns, matching DEBRIS_ATLAS_COLUMNS in the frozen defines.
        // At x=70, y=40: tile 1*12 + 2 = 14, lx 6, ly 8.
        const int tile = (y / 32) * 12 + x / 32, lx = x % 32, ly = y % 32;
        unsigned char* t = &data[(size_t(y) * w + x) * 4];
        // About one texel in nine is fully transparent, which exercises unpm's fallback colour.
        // The rest have alpha from 120 to 255, since (lx*4 + tile) % 136 spans 0 to 135.
        const int a = (lx + ly + tile) % 9 == 0 ? 0 : 120 + (lx * 4 + tile) % 136;
        // Each colour byte is capped at alpha, so the atlas is valid premultiplied colour, and
        // unpm's division by alpha never gives more than 1.
        t[0] = (unsigned char)std::min(a, (tile * 37 + lx * 5) % 256);
        t[1] = (unsigned char)std::min(a, (tile * 11 + ly * 7) % 256);
        t[2] = (unsigned char)std::min(a, (tile * 53 + (lx ^ ly) * 3) % 256);
        t[3] = (unsigned char)a;
      }
    glBindTexture(GL_TEXTURE_2D, sys.AtlasTexture(sys.CurrentSet()));
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, data.data());
    glBindTexture(GL_TEXTURE_2D, 0);
  }

  // 70 pieces: large and small, fast and dying, in front of and behind the subject, some resting
  // in the contact-shadow band, some dead.
  static std::vector<Piece> Pieces(std::mt19937& rng) {
    // Draws every value from the caller's generator, so each call gives different pieces; the run
    // as a whole stays the same for a fixed seed.
    std::uniform_real_distribution<float> u01(0.0f, 1.0f);
    auto range = [&](float lo, float hi) { return lo + (hi - lo) * u01(rng); };
    // 70 pieces, under the frozen text's DEBRIS_PIECES of 96. Group bit masks and list bits are
    // therefore exercised with unused slots at the end.
    std::vector<Piece> s(70);
    for (size_t i = 0; i < s.size(); ++i) {
      Piece& p = s[i];
      // Every seventh piece (0, 7, 14, ...) starts low, at y 0.03 to 0.12, near the frozen
      // contact-shadow band at the bottom.
      p.x = range(0.0f, 1.0f), p.y = i % 7 == 0 ? range(0.03f, 0.12f) : range(0.0f, 1.0f);
      // Every ninth piece (0, 9, 18, ...) has life 0; piece 0 is both low and dead.
      p.vx = range(-2, 2), p.vy = range(-2, 2), p.life = i % 9 == 0 ? 0.0f : range(0.05f, 1.0f);
      p.grav = range(-1, 5), p.ang = range(-6, 6), p.spin = range(-5, 5), p.size = range(0.02f, 0.16f);
      // z runs from -1 to 2. The frozen text treats z below -0.05 as in front of the subject, so
      // pieces fall on both sides.
      p.phase = range(0, 97), p.lifeS = range(0.6f, 1.4f), p.z = range(-1.0f, 2.0f), p.zs = range(-1, 1);
      p.tilt = range(-6, 6), p.tiltS = range(-3, 3);
    }
    return s;
  }

  // The frozen pass over what the last debris step drew from, into `reference`.
  std::vector<float> DrawFrozen(int material, float dt, float aspect, bool sameSize) {
    using namespace qfx::debrisunit;
    // The row depends on both the option and the case's own material, so "Auto" maps to a
    // different material in each case. The row's mShape chooses which frozen program draws.
    const qfx::DebrisMaterial& m = qfx::kDebrisMaterials[qfx::DebrisMaterialRow(material, GetParam().autoMaterial)];
    const GLuint p = Frozen(m.mShape);
    glUseProgram(p);
    // A uniform a shape's program compiled away has location -1, and GL ignores glUniform1f at -1,
    // so each program can be given every material field.
    const auto setF = [&](const char* name, float v) { glUniform1f(glGetUniformLocation(p, name), v); };
    // Each frozen sampler uniform paired with the unit the system uses for it and the texture it
    // should read. fxTex and fxPixelTex both name the effect output, on separate units so each can
    // carry its own sampler.
    const struct {
      const char* name;
      GLuint unit, texture;
    } inputs[] = {
        {"fxTex", kDrawFx, sys.EffectOutputTexture()},
        {"fxPixelTex", kDrawFxPixel, sys.EffectOutputTexture()},
        {"atlasTex", kDrawAtlas, sys.AtlasTexture(sys.CurrentSet())},
        {"s0Tex", kDrawS0, sys.StateTexture(sys.CurrentSet(), 0)},
        {"s1Tex", kDrawS1, sys.StateTexture(sys.CurrentSet(), 1)},
        {"s2Tex", kDrawS2, sys.StateTexture(sys.CurrentSet(), 2)},
        {"s3Tex", kDrawS3, sys.StateTexture(sys.CurrentSet(), 3)},
        {"reachTex", kDrawReach, sys.ReachTexture()},
        {"tileTex", kDrawTiles, sys.TileTexture()},
        {"shadowTex", kDrawShadow, sys.ShadowColumnsTexture()},
    };
    for (const auto& in : inputs) {
      glUniform1i(glGetUniformLocation(p, in.name), GLint(in.unit));
      ffglex::BindTexture2D(in.unit, in.texture);
    }
    // The unit numbers from kDrawS0 through kDrawShadow get the nearest sampler, for the tables
    // that texelAt reads at texel centres.
    for (GLuint unit = kDrawS0; unit <= kDrawShadow; ++unit) glBindSampler(unit, nearest);
    // The pixel's own sample goes through the nearest sampler only when the effect output has the
    // host's size, as in the frozen pass. At the reduced size fxPixelTex, like fxTex, uses the
    // texture's own filtering.
    if (sameSize) glBindSampler(kDrawFxPixel, nearest);
    setF("lastDt", dt);
    // The render size's aspect is passed, 5/3 at both sizes. P in the frozen text is uv.x times
    // this, so a wrong aspect would move every piece sideways.
    setF("aspect", aspect);
    // The particle clock as it stands after the step just run, so twinkle and pixel blinking are
    // computed at the same time in both passes.
    setF("ptime", sys.ParticleTime());
    setF("mLife", m.mLife);
    setF("mStretch", m.mStretch);
    setF("mExpand", m.mExpand);
    setF("mTwinkle", m.mTwinkle);
    setF("mAdditive", m.mAdditive);
    setF("mQuant", m.mQuant);
    setF("mFlutA", m.mFlutA);
    setF("mFlutW", m.mFlutW);
    glBindFramebuffer(GL_FRAMEBUFFER, reference.GetFBOID());
    // Drawn at the host's size, whatever the render size, like the system's drawing into bigHost.
    glViewport(0, 0, kHostW, kHostH);
    quad.Draw();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Each input unit's sampler and texture are reset, so the next Step starts without the nearest
    // sampler left bound.
    for (const auto& in : inputs) {
      glBindSampler(in.unit, 0);
      ffglex::BindTexture2D(in.unit, 0);
    }
    glUseProgram(0);
    // Read back as floats, in the same layout as the system's output, for the texel-by-texel
    // comparison.
    return qfxtest::ReadTextureFloat(reference.GetTextureID(), kHostW, kHostH);
  }

  // bigHost stands in for the host framebuffer the system draws into; reference receives the
  // frozen pass.
  ffglex::RenderTarget bigHost, reference;
  // Stays 0 until SetUp creates it; TearDown checks this.
  GLuint nearest = 0;
  // Frozen programs keyed by shape number; a 0 entry marks a failed compile.
  std::map<int, GLuint> frozen;
};

TEST_P(DebrisDrawProgramTest, DrawsEveryMaterialAsTheFrozenPassAtFullAndReducedSize) {
  const ShapeCase& c = GetParam();
  // The same step length goes to Frame and to the frozen text's lastDt, which scales the motion
  // blur.
  const float dt = 1.0f / 30.0f;
  // The system is rebuilt for the case's own material, so the drawing programs it compiles match
  // that effect's own shape.
  sys.Release();
  sys.Configure(c.autoMaterial);
  // One generator for all sizes and materials, seeded with a constant, so every run seeds the same
  // pieces in the same order.
  std::mt19937 rng(23);
  const struct {
    const char* name;
    int w, h;
  } sizes[] = {{"viewport size", kHostW, kHostH}, {"reduced size", 40, 24}};
  for (const auto& size : sizes) {
    for (int material : c.materials) {
      SCOPED_TRACE(std::string(size.name) + ", material " + std::to_string(material));
      qfx::FrameContext f = Frame(material, 1.0f, 1.0f, 1.0f, dt);
      // The render size sets the effect output's size, while the host viewport stays 60x36; the
      // system draws into bigHost.
      f.renderWidth = size.w;
      f.renderHeight = size.h;
      f.hostFbo = bigHost.GetFBOID();
      f.hostViewport[2] = kHostW;
      f.hostViewport[3] = kHostH;
      // The fills and Seed come after Prepare, since they write into textures and state that sys
      // hands out after Prepare.
      ASSERT_TRUE(sys.Prepare(f));
      FillEffectOutputPattern();
      FillAtlasPattern();
      Seed(Pieces(rng));
      // Two frames: the pieces move, the clock runs (twinkle, pixel blinking).
      for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        // Each step moves the pieces and then draws into bigHost. The second frame checks the
        // drawing after one step of motion from the seeded state.
        sys.Step(f, QuietInputs());
        // A GL error here would make the comparison meaningless, so the frame is checked before
        // reading.
        ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        const std::vector<float> out = qfxtest::ReadTextureFloat(bigHost.GetTextureID(), kHostW, kHostH);
        const std::vector<float> ref =
            DrawFrozen(material, dt, float(size.w) / float(size.h), size.w == kHostW && size.h == kHostH);
        int mismatches = 0, drawn = 0;
        for (int y = 0; y < kHostH; ++y)
          for (int x = 0; x < kHostW; ++x) {
            const float* o = qfxtest::Texel(out, kHostW, x, y);
            const float* r = qfxtest::Texel(ref, kHostW, x, y);
            bool same = true;
            // A texel matches when all four channels are within 1e-5.
            for (int ch = 0; ch < 4; ++ch) same = same && std::fabs(o[ch] - r[ch]) <= 1e-5f;
            // Every mismatch is counted, but only the first five are reported, so a bad frame does
            // not flood the log.
            if (!same && ++mismatches <= 5)
              ADD_FAILURE() << "texel " << x << "," << y << ": (" << o[0] << " " << o[1] << " " << o[2] << " " << o[3]
                            << ") frozen pass (" << r[0] << " " << r[1] << " " << r[2] << " " << r[3] << ")";
            // Where the effect output is empty (right third, bottom rows) any alpha is a piece's.
            drawn += (x >= 2 * kHostW / 3 || y < kHostH / 10) && r[3] > 1e-3f;
          }
        // Any mismatching texel fails the frame; the count is printed alongside the first five
        // reports.
        EXPECT_EQ(mismatches, 0);
        // Not vacuous: the pieces cover a good part of the empty region.
        EXPECT_GT(drawn, kHostW * kHostH / 20);
      }
    }
  }
}

// The generator names each instance after its case, so a failure reads as
// EffectShapes/DebrisDrawProgramTest.DrawsEveryMaterialAsTheFrozenPassAtFullAndReducedSize/OwnShapeChip
// and so on.
INSTANTIATE_TEST_SUITE_P(EffectShapes, DebrisDrawProgramTest, ::testing::ValuesIn(kShapeCases),
                         [](const ::testing::TestParamInfo<ShapeCase>& i) { return std::string(i.param.name); });

}  // namespace
