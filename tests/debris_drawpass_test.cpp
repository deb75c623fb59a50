// The drawing pass against a frozen reference: the pass as it was first written (kept verbatim
// below) draws the same states, atlas and effect output as the real debris step, and the two
// frames must agree texel for texel. Every material row, live pieces in front of and behind the
// subject, overlapping pieces, fast and dying pieces, pieces in the contact-shadow band at the
// bottom, pieces alive but too weak for a shadow, and dead pieces that must draw nothing. Render
// size and host viewport differ (the pass also upscales) and the frame is not square.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "framework/debris/DebrisMaterials.h"
#include "tests/debris_fixture.h"

using namespace debristest;
using qfx::DebrisSystem;

namespace {

// The drawing pass, frozen: every optimisation of the real one must leave its output unchanged.
constexpr const char kReferenceDrawFS[] = R"GLSL(
in vec2 uv;
out vec4 fragColor;

uniform sampler2D fxTex;
uniform sampler2D atlasTex;
uniform sampler2D s0Tex;
uniform sampler2D s1Tex;
uniform sampler2D s2Tex;
uniform sampler2D s3Tex;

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
uniform int mShape;

const float DCAM = 2.0;                          // camera distance in frame heights
const vec3 LK = vec3(-0.4472, 0.6202, 0.6202);   // key light direction

float h21(vec2 p) {
    p = fract(p * vec2(123.34, 456.21));
    p += dot(p, p + 45.32);
    return fract(p.x * p.y);
}

vec3 unpm(vec4 v, vec3 d) { return v.a > 0.001 ? v.rgb / v.a : d; }

float satan(float y, float x) { return abs(x) + abs(y) < 1e-20 ? 0.0 : atan(y, x); }

vec4 atlasAt(int i, vec2 t) {
    vec2 tile = vec2(float(i % 12), float(i / 12));
    return texture(atlasTex, (tile + t) / vec2(12.0, 8.0));
}

void main() {
    vec4 f = texture(fxTex, uv);
    vec2 P = vec2(uv.x * aspect, uv.y);
    vec2 O = vec2(aspect * 0.5, 0.5);
    vec4 front = vec4(0.0);
    vec4 back = vec4(0.0);
    float floorShadow = 0.0;
    vec3 glowFront = vec3(0.0);
    vec3 glowBehind = vec3(0.0);
    bool shiny = mShape == 1 || mShape == 3 || mShape == 8;

    // Room light around this pixel (the same for every piece drawn here).
    vec4 envS = texture(fxTex, uv + vec2(0.05 / aspect, 0.0)) + texture(fxTex, uv - vec2(0.05 / aspect, 0.0))
              + texture(fxTex, uv + vec2(0.0, 0.05)) + texture(fxTex, uv - vec2(0.0, 0.05));
    vec3 env = unpm(envS * 0.25, vec3(0.0)) * min(envS.a * 0.25 + 0.15, 1.0);

    for (int i = 0; i < 96; ++i) {
        float fi = float(i);
        vec4 s0 = texelFetch(s0Tex, ivec2(i, 0), 0);
        vec4 s2 = texelFetch(s2Tex, ivec2(i, 0), 0);
        vec4 s3 = texelFetch(s3Tex, ivec2(i, 0), 0);
        float z = s3.x;
        float persp = DCAM / max(DCAM + z, 0.35);
        vec2 cp = O + (vec2(s0.x * aspect, s0.y) - O) * persp;
        vec2 vP = vec2(s0.z * aspect, s0.w) * persp;
        float spd = length(vP);
        float sz0 = s2.x * persp;
        float ext = sz0 * (1.0 + mStretch * spd * 8.0) * (1.0 + mExpand) * 1.7 + mFlutA * 0.2 + spd * lastDt * 1.5;
        vec2 dp0 = P - cp;

        // Contact shadow of live pieces near the bottom edge, before any culling.
        float hgt = s0.y - 0.03;
        if (hgt < 0.2 && uv.y < 0.08) {
            vec2 sp = vec2(P.x - cp.x, (P.y - 0.03) * 5.0);
            float alive = texelFetch(s1Tex, ivec2(i, 0), 0).x >= 0.001 ? 1.0 : 0.0;
            floorShadow = max(floorShadow, exp(-dot(sp, sp) / max(sz0 * sz0 * 2.0, 1e-6))
                                           * exp(-max(hgt, 0.0) * 12.0) * alive * 0.5);
        }

        if (length(dp0) > ext) continue;
        vec4 s1 = texelFetch(s1Tex, ivec2(i, 0), 0);
        float life = s1.x;
        if (life <= 0.0) continue;

        float age = (1.0 - life) * mLife;
        float ph = s2.y;
        float endB = 1.0 - smoothstep(0.0, 0.5, life);
        float sz = max(sz0 * (1.0 + mExpand * (1.0 - life)) * (1.0 + 0.35 * endB), 1e-5);

        vec2 dp = dp0 - vec2(mFlutA / max(mFlutW, 0.001) * sin(mFlutW * age + ph), 0.0) * persp;
        float blurLen = spd * lastDt * 0.5 / max(sz, 1e-4);
        if (spd > 1e-4 && mShape != 3 && mShape != 6) {
            vec2 e = vP / spd;
            dp -= e * dot(dp, e) * (1.0 - 1.0 / (1.0 + blurLen));
        }
        if (mQuant > 0.5) {
            float q = max(sz, 0.004);
            dp = P - (floor(cp / q) + 0.5) * q;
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

        float m = 0.0;
        vec4 pc = vec4(0.0);
        float emissive = 0.0;
        float thick = 0.0;
        vec2 tuv = clamp(lf * 0.5 + 0.5, 0.02, 0.98);

        if (mShape == 0) {
            // chip
            float th = satan(lf.y, lf.x);
            float rr = 0.72 + 0.14 * sin(3.0 * th + ph) + 0.08 * sin(5.0 * th + 1.7 * ph);
            float r = length(lf);
            m = 1.0 - smoothstep(rr - 0.06, rr, r);
            thick = smoothstep(rr - 0.12 - (1.0 - fore) * 0.25, rr - 0.04, r) * 0.35;
            pc = atlasAt(i, tuv);
        } else if (mShape == 1) {
            // shard
            float nn = 3.0 + floor(fract(ph * 0.37) * 3.0);
            float th = satan(lf.y, lf.x) + ph;
            float rp = cos(3.14159 / nn) / cos(mod(th, 6.28318 / nn) - 3.14159 / nn);
            float r = length(lf);
            m = 1.0 - smoothstep(0.82 * rp - 0.03, 0.82 * rp, r);
            thick = smoothstep(0.82 * rp - 0.1 - (1.0 - fore) * 0.35, 0.82 * rp - 0.02, r);
            pc = atlasAt(i, tuv);
            pc.rgb += 0.3 * thick * pc.a;
        } else if (mShape == 2) {
            // leaf
            float w = 0.42 * pow(max(1.0 - lf.y * lf.y, 0.0), 0.7);
            m = (1.0 - smoothstep(w - 0.05, w, abs(lf.x))) * (abs(lf.y) <= 1.0 ? 1.0 : 0.0);
            thick = smoothstep(w - 0.1, w - 0.02, abs(lf.x)) * 0.25;
            pc = atlasAt(i, tuv);
            pc.rgb *= 0.85 + 0.3 * smoothstep(-0.4, 0.4, lf.x);
            pc.rgb += vec3(0.12, 0.14, 0.05) * exp(-lf.x * lf.x * 90.0) * pc.a;
        } else if (mShape == 3) {
            // drop
            vec2 e = spd > 1e-4 ? vP / spd : vec2(0.0, -1.0);
            vec2 q = vec2(dot(dp, e), e.x * dp.y - e.y * dp.x) / sz;
            q.x /= 1.0 + mStretch * spd * 8.0 + blurLen;
            float r = length(q);
            m = 1.0 - smoothstep(0.85, 1.0, r);
            vec3 body = unpm(atlasAt(i, vec2(0.5)), vec3(0.6));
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
            pc = vec4(unpm(atlasAt(i, clamp(l * 0.15 + 0.5, 0.02, 0.98)), vec3(0.5)), 1.0);
            emissive = mAdditive;
        } else if (mShape == 5) {
            // glint
            float r = length(l);
            float tw = 0.55 + 0.45 * sin(ptime * (14.0 + 10.0 * fract(ph)) + 5.0 * ph);
            m = (exp(-14.0 * r * r) + (exp(-22.0 * abs(l.x)) * exp(-1.5 * l.y * l.y)
                                      + exp(-22.0 * abs(l.y)) * exp(-1.5 * l.x * l.x)) * 0.5)
              * mix(1.0, tw, mTwinkle);
            pc = vec4(mix(unpm(atlasAt(i, vec2(0.5)), vec3(1.0)), vec3(1.0), 0.35) * 1.6, 1.0);
            emissive = 1.0;
        } else if (mShape == 6) {
            // spark
            vec2 e = spd > 1e-4 ? vP / spd : vec2(0.0, 1.0);
            vec2 q = vec2(dot(dp, e), e.x * dp.y - e.y * dp.x) / sz;
            float len = 1.0 + mStretch * spd * 14.0 + blurLen;
            float along = clamp(q.x / len, -1.0, 0.3);
            m = exp(-6.0 * q.y * q.y) * smoothstep(-1.0, -0.2, along) * (1.0 - smoothstep(0.0, 0.3, q.x / len));
            m *= mix(1.0, 0.7 + 0.3 * sin(ptime * 30.0 + 7.0 * ph), mTwinkle);
            float cool = smoothstep(0.0, 1.0, age / max(mLife, 0.001));
            vec3 hot = mix(unpm(atlasAt(i, vec2(0.5)), vec3(1.0, 0.7, 0.3)), vec3(1.0, 0.95, 0.8), 0.4) * 1.8;
            pc = vec4(mix(hot, vec3(1.0, 0.35, 0.08), cool * 0.6), 1.0);
            emissive = 1.0;
        } else if (mShape == 7) {
            // grain
            m = 1.0 - smoothstep(0.7, 1.0, length(l));
            pc = vec4(unpm(atlasAt(i, vec2(0.5)), vec3(0.7)) * (0.8 + 0.4 * h21(vec2(fi, 3.0))), 1.0);
        } else {
            // pixel: blinks out about 18% of the time, re-drawn 15 times a second
            if (h21(vec2(fi, floor(ptime * 15.0))) < 0.18) continue;
            vec2 lq = dp / sz;
            float edgeDist = max(abs(lq.x), abs(lq.y));
            m = edgeDist <= 0.7 ? 1.0 : 0.0;
            thick = edgeDist >= 0.55 ? 0.4 : 0.0;
            pc = atlasAt(i, clamp(lq * 0.5 + 0.5, 0.02, 0.98));
        }

        if (emissive < 0.5 && mShape != 3) {
            vec3 alb = unpm(pc, vec3(0.5));
            float nearFloor = exp(-max(s0.y - 0.03, 0.0) * 10.0);
            vec3 floorBounce = unpm(texture(fxTex, vec2(uv.x, 0.04)), env) * 0.25 * nearFloor;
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
        if (m <= 0.001) continue;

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

constexpr int kRenderW = 40, kRenderH = 24;  // aspect 5/3

class DebrisDrawPassTest : public DebrisTest {
 protected:
  void SetUp() override {
    DebrisTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(bigHost.Create(hostW, hostH, GL_RGBA32F));
    ASSERT_TRUE(reference.Create(hostW, hostH, GL_RGBA32F));
    const std::string vs = std::string(ffglex::kGlslVersion) + ffglex::kFullscreenVS;
    const std::string fs = std::string(ffglex::kGlslVersion) + kReferenceDrawFS;
    std::string log;
    referenceProgram = qfxtest::CompileProgram(vs, fs, &log);
    ASSERT_NE(referenceProgram, 0u) << log;
    const std::vector<float> zeros(size_t(DebrisSystem::kPieces) * 4, 0.0f);
    for (GLuint& t : deadState) t = qfxtest::MakeFloatTexture(DebrisSystem::kPieces, 1, zeros);
  }
  void TearDown() override {
    if (referenceProgram) glDeleteProgram(referenceProgram);
    for (GLuint t : deadState)
      if (t) qfxtest::DeleteTexture(t);
    bigHost.Release();
    reference.Release();
    DebrisTest::TearDown();
  }

  qfx::FrameContext BigFrame(int material, float dt) {
    qfx::FrameContext f = Frame(material, 1.0f, 1.0f, 1.0f, dt);
    f.renderWidth = kRenderW;
    f.renderHeight = kRenderH;
    f.hostFbo = bigHost.GetFBOID();
    f.hostViewport[2] = hostW;
    f.hostViewport[3] = hostH;
    return f;
  }

  // Opaque, half-transparent and empty regions with colour above alpha in places (the pass
  // must clamp) unless `clean`; the bottom rows are empty so the contact shadow shows.
  void FillEffectOutputPattern(bool clean = false) {
    const int w = sys.EffectOutputWidth(), h = sys.EffectOutputHeight();
    std::vector<unsigned char> data(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        unsigned char* t = &data[(size_t(y) * w + x) * 4];
        const int a = y < 3 ? 0 : (x < w / 3 ? 255 : (x < 2 * w / 3 ? 40 + (5 * y) % 200 : 0));
        const int colour[3] = {(x * 6) % 256, (y * 10) % 256, (x * 7 + y * 3) % 256};
        for (int c = 0; c < 3; ++c) t[c] = (unsigned char)(clean ? std::min(colour[c], a) : colour[c]);
        t[3] = (unsigned char)a;
      }
    glBindTexture(GL_TEXTURE_2D, sys.EffectOutputTexture());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, data.data());
    glBindTexture(GL_TEXTURE_2D, 0);
  }

  // Every tile a different gradient (some texels transparent), so a wrong tile or a wrong place
  // in the tile shows.
  void FillAtlasPattern() {
    const int w = DebrisSystem::kAtlasWidth, h = DebrisSystem::kAtlasHeight;
    std::vector<unsigned char> data(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int tile = (y / 32) * 12 + x / 32, lx = x % 32, ly = y % 32;
        unsigned char* t = &data[(size_t(y) * w + x) * 4];
        const int a = (lx + ly + tile) % 9 == 0 ? 0 : 120 + (lx * 4 + tile) % 136;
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

  // The reference pass over what the last debris step drew from; `dead` draws with every piece
  // dead instead (the frame without debris).
  std::vector<float> DrawReference(int material, float dt, bool dead = false) {
    const qfx::DebrisMaterial& m = qfx::kDebrisMaterials[qfx::DebrisMaterialRow(material, 9)];
    const GLuint p = referenceProgram;
    glUseProgram(p);
    auto setF = [&](const char* name, float v) { glUniform1f(glGetUniformLocation(p, name), v); };
    const char* samplers[6] = {"fxTex", "atlasTex", "s0Tex", "s1Tex", "s2Tex", "s3Tex"};
    for (int u = 0; u < 6; ++u) glUniform1i(glGetUniformLocation(p, samplers[u]), u);
    setF("lastDt", dt);
    setF("aspect", float(kRenderW) / float(kRenderH));
    setF("ptime", sys.ParticleTime());
    setF("mLife", m.mLife);
    setF("mStretch", m.mStretch);
    setF("mExpand", m.mExpand);
    setF("mTwinkle", m.mTwinkle);
    setF("mAdditive", m.mAdditive);
    setF("mQuant", m.mQuant);
    setF("mFlutA", m.mFlutA);
    setF("mFlutW", m.mFlutW);
    glUniform1i(glGetUniformLocation(p, "mShape"), m.mShape);
    const int set = sys.CurrentSet();
    ffglex::BindTexture2D(0, sys.EffectOutputTexture());
    ffglex::BindTexture2D(1, sys.AtlasTexture(set));
    for (int g = 0; g < 4; ++g) ffglex::BindTexture2D(GLuint(2 + g), dead ? deadState[g] : sys.StateTexture(set, g));
    glBindFramebuffer(GL_FRAMEBUFFER, reference.GetFBOID());
    glViewport(0, 0, hostW, hostH);
    quad.Draw();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    for (GLuint u = 0; u < 6; ++u) ffglex::BindTexture2D(u, 0);
    glUseProgram(0);
    return qfxtest::ReadTextureFloat(reference.GetTextureID(), hostW, hostH);
  }

  std::vector<float> ReadBigHost() { return qfxtest::ReadTextureFloat(bigHost.GetTextureID(), hostW, hostH); }

  // Texels of the drawn frame that differ from the reference by more than float rounding (the
  // contact shadow's product is grouped differently); the first few are reported.
  int Mismatches(const std::vector<float>& out, const std::vector<float>& ref) {
    int mismatches = 0;
    for (int y = 0; y < hostH; ++y)
      for (int x = 0; x < hostW; ++x) {
        const float* o = qfxtest::Texel(out, hostW, x, y);
        const float* r = qfxtest::Texel(ref, hostW, x, y);
        bool same = true;
        for (int c = 0; c < 4; ++c) same = same && std::fabs(o[c] - r[c]) <= 1e-5f;
        if (!same && ++mismatches <= 5)
          ADD_FAILURE() << "texel " << x << "," << y << ": (" << o[0] << " " << o[1] << " " << o[2] << " " << o[3]
                        << ") reference (" << r[0] << " " << r[1] << " " << r[2] << " " << r[3] << ")";
      }
    return mismatches;
  }

  // The tile grid as the last drawing pass read it: per tile the groups it lists (x: any layer,
  // y: in front).
  std::vector<float> ReadTiles() {
    return qfxtest::ReadTextureFloat(sys.TileTexture(), sys.TileColumns(), sys.TileRows());
  }

  int hostW = 48, hostH = 32;  // bottom 8%: host rows 0 to 2
  ffglex::RenderTarget bigHost, reference;
  GLuint referenceProgram = 0;
  GLuint deadState[4] = {0, 0, 0, 0};
};

// Pieces for one material. The debris step advances them once before it draws, so lives are
// set to land where wanted after that step: `lifeAfter` + the step's loss.
std::vector<Piece> Scene(const qfx::DebrisMaterial& m, float dt, std::mt19937& rng) {
  std::uniform_real_distribution<float> u01(0.0f, 1.0f);
  auto range = [&](float lo, float hi) { return lo + (hi - lo) * u01(rng); };
  auto lifeAfter = [&](float life) { return life + dt / m.mLife; };  // lifeS 1
  auto piece = [&](float x, float y, float size, float life, float z) {
    Piece p;
    p.x = x, p.y = y, p.size = size, p.life = lifeAfter(life), p.z = z, p.lifeS = 1.0f, p.grav = 1.0f;
    p.phase = range(0.0f, 97.0f);
    return p;
  };
  std::vector<Piece> s;
  // In front of the opaque left third, overlapped by a piece behind it.
  Piece a = piece(0.22f, 0.55f, 0.14f, 0.9f, -0.4f);
  a.vx = 0.3f, a.vy = 0.1f, a.ang = 0.5f, a.tilt = 0.3f;
  s.push_back(a);
  Piece b = piece(0.27f, 0.6f, 0.12f, 0.75f, 0.5f);
  b.ang = -1.2f, b.tilt = 1.0f;
  s.push_back(b);
  // Just short of the front layer, over the opaque third: hidden.
  s.push_back(piece(0.12f, 0.35f, 0.12f, 0.7f, -0.03f));
  // Behind, over the empty right third, overlapped by a later piece of the same layer.
  Piece c = piece(0.8f, 0.5f, 0.13f, 0.6f, 0.2f);
  c.vx = -0.8f, c.vy = 0.4f, c.tilt = 2.6f;  // seen from behind
  s.push_back(c);
  Piece d = piece(0.84f, 0.46f, 0.1f, 0.95f, 0.0f);
  d.ang = 2.0f;
  s.push_back(d);
  // Fast and dying: motion blur, stretch and the end-of-life blob.
  Piece e = piece(0.55f, 0.75f, 0.12f, 0.12f, -0.1f);
  e.vx = 3.0f, e.vy = -2.0f, e.tilt = -0.7f;
  s.push_back(e);
  // Contact-shadow band: resting on the floor, a little higher, and one alive but below the
  // shadow's life threshold.
  Piece g = piece(0.6f, 0.06f, 0.09f, 0.8f, 0.0f);
  g.grav = 0.0f;
  s.push_back(g);
  Piece h = piece(0.75f, 0.16f, 0.06f, 0.5f, 0.3f);
  h.grav = 0.0f;
  s.push_back(h);
  Piece k = piece(0.35f, 0.05f, 0.1f, 0.0005f, 0.0f);
  k.grav = 0.0f;
  s.push_back(k);
  // Nearly dead: faint, but still drawn.
  Piece faint = piece(0.9f, 0.3f, 0.16f, 0.05f, 0.0f);
  faint.grav = 0.0f;
  s.push_back(faint);
  // Dead pieces with a size, in the shadow band and in the middle: they draw nothing.
  Piece dead1 = piece(0.45f, 0.05f, 0.12f, 0.0f, 0.0f);
  dead1.life = 0.0f;
  s.push_back(dead1);
  Piece dead2 = piece(0.5f, 0.5f, 0.2f, 0.0f, -0.5f);
  dead2.life = 0.0f;
  s.push_back(dead2);
  // The rest at random, depth from near the camera to far behind.
  while (s.size() < 60) {
    Piece p;
    p.x = range(0.0f, 1.0f), p.y = range(0.0f, 1.0f), p.vx = range(-2, 2), p.vy = range(-2, 2);
    p.life = u01(rng) < 0.15f ? 0.0f : range(0.05f, 1.0f), p.grav = range(-1, 5), p.ang = range(-6, 6);
    p.spin = range(-5, 5), p.size = range(0.01f, 0.16f), p.phase = range(0, 97), p.lifeS = range(0.6f, 1.4f);
    p.z = range(-1.0f, 3.0f), p.zs = range(-1, 1), p.tilt = range(-6, 6), p.tiltS = range(-3, 3);
    s.push_back(p);
  }
  return s;
}

}  // namespace

TEST_F(DebrisDrawPassTest, MatchesTheReferencePassForEveryMaterial) {
  std::mt19937 rng(11);
  const float dt = 1.0f / 30.0f;
  for (int material = kFragment; material <= kDigital; ++material) {
    SCOPED_TRACE("material " + std::to_string(material));
    const qfx::FrameContext f = BigFrame(material, dt);
    ASSERT_TRUE(sys.Prepare(f));
    FillEffectOutputPattern();
    FillAtlasPattern();
    const qfx::DebrisMaterial& m = qfx::kDebrisMaterials[qfx::DebrisMaterialRow(material, 9)];
    Seed(Scene(m, dt, rng));
    const qfx::DebrisInputs in = QuietInputs();
    // Three frames: the pieces move, the clock runs (twinkle, pixel blinking).
    for (int frame = 0; frame < 3; ++frame) {
      SCOPED_TRACE("frame " + std::to_string(frame));
      sys.Step(f, in);
      ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
      const std::vector<float> out = ReadBigHost();
      const std::vector<float> ref = DrawReference(material, dt);
      const std::vector<float> none = DrawReference(material, dt, true);
      const int mismatches = Mismatches(out, ref);
      int drawn = 0, shadowed = 0;
      for (int y = 0; y < hostH; ++y)
        for (int x = 0; x < hostW; ++x) {
          const float* r = qfxtest::Texel(ref, hostW, x, y);
          const float* n = qfxtest::Texel(none, hostW, x, y);
          bool changed = false;
          for (int c = 0; c < 4; ++c) changed = changed || std::fabs(r[c] - n[c]) > 1e-3f;
          drawn += changed;
          // Bottom rows are empty in the effect output: alpha there is glow, pieces or shadow.
          if (y < 3 && r[3] > 1e-3f) ++shadowed;
        }
      EXPECT_EQ(mismatches, 0);
      // The comparison is not vacuous: pieces changed a good part of the frame, and the bottom band.
      EXPECT_GT(drawn, hostW * hostH / 10);
      EXPECT_GT(shadowed, 4);
    }
  }
}

// With no piece alive the tile grid lists no group anywhere (each pixel then takes only the
// effect output), and the frame is the reference's: the effect output with colour clamped to
// alpha, no contact shadow. Dead pieces keep sizes and places in the shadow band and in front.
TEST_F(DebrisDrawPassTest, NoLivePieceListsNoGroupAndMatchesTheReference) {
  const float dt = 1.0f / 30.0f;
  for (int material : {kFragment, kWater, kLight, kDigital}) {
    SCOPED_TRACE("material " + std::to_string(material));
    const qfx::FrameContext f = BigFrame(material, dt);
    ASSERT_TRUE(sys.Prepare(f));
    FillEffectOutputPattern();
    FillAtlasPattern();
    std::vector<Piece> dead(DebrisSystem::kPieces);
    for (int i = 0; i < DebrisSystem::kPieces; ++i) {
      Piece& p = dead[size_t(i)];
      p.x = (float(i % 12) + 0.5f) / 12.0f, p.y = 0.02f + float(i / 12) * 0.12f, p.size = 0.1f;
      p.z = i % 2 ? -0.5f : 0.3f, p.lifeS = 1.0f, p.phase = float(i);
    }
    Seed(dead);
    sys.Step(f, QuietInputs());
    ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    EXPECT_EQ(Mismatches(ReadBigHost(), DrawReference(material, dt)), 0);
    ASSERT_EQ(sys.TileColumns(), 3);  // 48 x 32 pixels in tiles of 16
    ASSERT_EQ(sys.TileRows(), 2);
    const std::vector<float> tiles = ReadTiles();
    for (size_t t = 0; t < tiles.size(); t += 4) {
      EXPECT_EQ(tiles[t], 0.0f) << "tile " << t / 4;
      EXPECT_EQ(tiles[t + 1], 0.0f) << "tile " << t / 4;
    }
  }
}

// A host viewport of 13 x 8 tiles with small pieces scattered over it, each group of four spread
// far apart: most tiles list no group, and the frame still matches the reference texel for
// texel, with pieces on tile borders, in front of and behind the subject, moving and dying.
namespace {

// How the pass meets its host. The frame is always the reference's (within what the host's
// colour format stores), the framebuffer around the viewport keeps what it held, the composing
// target has the host's format, the effect output is blitted only where it is clean, of the
// viewport's size and 8-bit like the host, and the tiles list only the groups that reach them.
struct TiledCase {
  const char* name;
  std::vector<GLenum> formats;  // the host framebuffer's colour format; each runs every material
  std::vector<int> materials;
  unsigned seed;         // of the scattered pieces, drawn anew for each format and material
  int frames;            // debris steps for each format and material
  int originX, originY;  // the host viewport in its framebuffer, which is larger by
  int extraW, extraH;    // extraW x extraH
  // The effect output at the viewport's own size and valid premultiplied colour, as the frame
  // pipeline's main pass leaves it: the pass takes it with a blit where the host keeps 8-bit
  // colour (else with the clamping program) and marks behind the opaque subject only what can
  // show.
  bool cleanOutput;
  // Small pieces resting near the floor at the left: their contact shadows show, and each
  // caster's shadow is listed only in the columns it can darken.
  bool floorPieces;
};
void PrintTo(const TiledCase& c, std::ostream* os) { *os << c.name; }

const TiledCase kTiledCases[] = {
    {"TilesListOnlyReachingGroups", {GL_RGBA32F}, {kFragment, kSolid, kSparks, kSandDust, kDigital}, 5, 2,
     0, 0, 0, 0, false, false},
    // The tiles drawn apart are put back in their place, composed in the host's own colour format,
    // so an 8-bit or half-float host gets the reference as a direct draw would store it.
    {"ViewportAwayFromTheOriginAndNothingAround", {GL_RGBA32F, GL_RGBA8, GL_RGBA16F}, {kFragment, kSparks}, 11, 1,
     5, 4, 9, 6, false, false},
    {"CleanEffectOutputOfTheViewportsSize", {GL_RGBA8, GL_RGBA32F}, {kFragment, kDigital}, 7, 1,
     0, 0, 0, 0, true, true},
};

// How far a value the host's colour format stores may be from the float reference.
struct Tolerance {
  float absolute, relative;
};
Tolerance StoredTolerance(GLenum format) {
  switch (format) {
    case GL_RGBA8:
      return {0.5f / 255.0f + 1e-5f, 0.0f};
    case GL_RGBA16F:
      return {1e-5f, 1.0f / 1024.0f};
    default:
      return {1e-5f, 0.0f};
  }
}

}  // namespace

class DebrisDrawPassTiledTest : public DebrisDrawPassTest, public ::testing::WithParamInterface<TiledCase> {
 protected:
  DebrisDrawPassTiledTest() { hostW = 200, hostH = 120; }  // aspect 5/3 as the render size

  // 36 live pieces: groups of one and of two far apart, on tile borders (multiples of 16 / 200
  // across, 16 / 120 up) and at random.
  static std::vector<Piece> ScatteredPieces(std::mt19937& rng) {
    std::uniform_real_distribution<float> u01(0.0f, 1.0f);
    std::vector<Piece> pieces(DebrisSystem::kPieces);
    for (int i = 0; i < DebrisSystem::kPieces; ++i) {
      if (i % 4 != 0 && i % 8 != 1) continue;
      Piece& p = pieces[size_t(i)];
      p.x = i % 3 == 0 ? float(1 + i % 12) * 16.0f / 200.0f : u01(rng);
      p.y = i % 3 == 0 ? float(1 + i % 7) * 16.0f / 120.0f : u01(rng);
      p.vx = (u01(rng) - 0.5f) * 0.6f, p.vy = (u01(rng) - 0.5f) * 0.6f;
      p.life = 0.2f + 0.8f * u01(rng), p.grav = 1.0f, p.ang = u01(rng) * 6.0f;
      p.size = 0.008f + 0.012f * u01(rng), p.phase = u01(rng) * 97.0f, p.lifeS = 1.0f;
      p.z = i % 2 ? -0.3f : 0.2f, p.tilt = u01(rng) * 3.0f;
    }
    return pieces;
  }
};

TEST_P(DebrisDrawPassTiledTest, TheFrameMatchesTheReferenceAndTilesListOnlyReachingGroups) {
  const TiledCase& c = GetParam();
  const float dt = 1.0f / 30.0f;
  const int fbW = hostW + c.extraW, fbH = hostH + c.extraH;
  std::mt19937 rng(c.seed);
  sys.SetEffectOutputClean(c.cleanOutput);
  for (GLenum format : c.formats) {
    for (int material : c.materials) {
      SCOPED_TRACE("host format " + std::to_string(format) + ", material " + std::to_string(material));
      ffglex::RenderTarget framebuffer;
      ASSERT_TRUE(framebuffer.Create(fbW, fbH, format));
      qfx::FrameContext f = BigFrame(material, dt);
      if (c.cleanOutput) {
        f.renderWidth = hostW;
        f.renderHeight = hostH;
      }
      f.hostFbo = framebuffer.GetFBOID();
      f.hostViewport[0] = c.originX;
      f.hostViewport[1] = c.originY;
      ASSERT_TRUE(sys.Prepare(f));
      ASSERT_EQ(sys.EffectOutputWidth(), f.renderWidth);
      EXPECT_EQ(sys.ComposeFormat(), format);
      FillEffectOutputPattern(/*clean=*/c.cleanOutput);
      FillAtlasPattern();
      std::vector<Piece> pieces = ScatteredPieces(rng);
      if (c.floorPieces) {
        for (int i : {2, 3, 6}) {
          Piece& p = pieces[size_t(i)];
          p = Piece{};
          p.x = 0.02f + 0.01f * float(i), p.y = 0.04f, p.size = 0.01f, p.life = 0.9f, p.lifeS = 1.0f;
          p.phase = float(i);
        }
      }
      Seed(pieces);
      glBindFramebuffer(GL_FRAMEBUFFER, framebuffer.GetFBOID());
      glViewport(0, 0, fbW, fbH);
      glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
      glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      const std::vector<float> cleared = qfxtest::ReadTextureFloat(framebuffer.GetTextureID(), fbW, fbH);
      const qfx::DebrisInputs in = QuietInputs();
      const Tolerance tolerance = StoredTolerance(format);
      // Over more than one frame the pieces move and the clock runs (twinkle, pixel blinking).
      for (int frame = 0; frame < c.frames; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        sys.Step(f, in);
        ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        EXPECT_EQ(sys.EffectOutputBlitted(), c.cleanOutput && format == GL_RGBA8);
        const std::vector<float> ref = DrawReference(material, dt);
        const std::vector<float> out = qfxtest::ReadTextureFloat(framebuffer.GetTextureID(), fbW, fbH);
        int mismatches = 0, outside = 0, shadowed = 0;
        for (int y = 0; y < fbH; ++y)
          for (int x = 0; x < fbW; ++x) {
            const float* o = qfxtest::Texel(out, fbW, x, y);
            if (x < c.originX || x >= c.originX + hostW || y < c.originY || y >= c.originY + hostH) {
              const float* k = qfxtest::Texel(cleared, fbW, x, y);
              outside += !(o[0] == k[0] && o[1] == k[1] && o[2] == k[2] && o[3] == k[3]);
              continue;
            }
            const float* r = qfxtest::Texel(ref, hostW, x - c.originX, y - c.originY);
            bool same = true;
            for (int ch = 0; ch < 4; ++ch)
              same = same && std::fabs(o[ch] - r[ch]) <= tolerance.absolute + tolerance.relative * std::fabs(r[ch]);
            if (!same && ++mismatches <= 5)
              ADD_FAILURE() << "texel " << x - c.originX << "," << y - c.originY << ": (" << o[0] << " " << o[1] << " "
                            << o[2] << " " << o[3] << ") reference (" << r[0] << " " << r[1] << " " << r[2] << " "
                            << r[3] << ")";
            // Bottom rows are empty in the effect output: alpha there is glow, pieces or shadow.
            if (y - c.originY < 3 && r[3] > 1e-3f) ++shadowed;
          }
        EXPECT_EQ(mismatches, 0);
        EXPECT_EQ(outside, 0) << "the framebuffer around the viewport changed";

        ASSERT_EQ(sys.TileColumns(), 13);
        ASSERT_EQ(sys.TileRows(), 8);
        const std::vector<float> tiles = ReadTiles();
        int empty = 0, listed = 0;
        for (size_t t = 0; t < tiles.size(); t += 4) {
          const unsigned all = unsigned(tiles[t]), front = unsigned(tiles[t + 1]);
          EXPECT_EQ(front & ~all, 0u) << "tile " << t / 4 << ": a front group missing from the tile's list";
          EXPECT_LT(all, 1u << 24);
          (all == 0 ? empty : listed) += 1;
        }
        // The culling is real (many tiles list nothing) and the pieces are spread (many list some).
        EXPECT_GT(empty, 13 * 8 / 4);
        EXPECT_GT(listed, 13 * 8 / 4);
        const std::vector<float> none = DrawReference(material, dt, true);
        int drawn = 0;
        for (size_t k = 0; k < ref.size(); ++k) drawn += std::fabs(ref[k] - none[k]) > 1e-3f;
        EXPECT_GT(drawn, 200);

        if (c.floorPieces) {
          EXPECT_GT(shadowed, 4);
          // The shadow columns cut: the left columns list the floor pieces, the right ones do not.
          const std::vector<float> columns =
              qfxtest::ReadTextureFloat(sys.ShadowColumnsTexture(), sys.TileColumns(), 1);
          const auto lists = [&columns](int column) { return unsigned(columns[size_t(column) * 4]) & 0x4Cu; };
          EXPECT_EQ(lists(0), 0x4Cu);
          EXPECT_EQ(lists(sys.TileColumns() - 1), 0u);
        }
      }
      framebuffer.Release();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(HostTargets, DebrisDrawPassTiledTest, ::testing::ValuesIn(kTiledCases),
                         [](const ::testing::TestParamInfo<TiledCase>& i) { return std::string(i.param.name); });
