// Warm frames allocate nothing: every C++ allocation during a frame is counted (this test binary
// replaces the global operator new) while the effect runs with each of its main targets.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>

#include "effect/TileShear.h"
#include "tests/support/EffectHarness.h"

namespace {
// Counting is on only between the sets to true and false around a measured window, so set-up and
// gtest's own allocations stay out of the count.
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
}  // namespace

// Every form of operator new and delete goes through malloc and free here, so that memory
// allocated inside the GL driver with one form and freed with another stays matched.
namespace {
// Every call is counted while counting is on, even one that then fails. A zero size becomes 1 so
// each request gets its own pointer. Alignments above max_align_t go to posix_memalign, whose
// memory can be given to free like malloc's, so every delete form can just call free.
void* Allocate(std::size_t n, std::size_t align = 0) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (n == 0) n = 1;
  if (align > alignof(std::max_align_t)) {
    void* p = nullptr;
    return posix_memalign(&p, align, n) == 0 ? p : nullptr;
  }
  return std::malloc(n);
}
// The throwing forms of operator new call this and throw std::bad_alloc on a null result; the
// nothrow forms call Allocate directly and pass the null back.
void* AllocateOrThrow(std::size_t n, std::size_t align = 0) {
  if (void* p = Allocate(n, align)) return p;
  throw std::bad_alloc();
}
}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) { return AllocateOrThrow(n); }
void* operator new[](std::size_t n) { return AllocateOrThrow(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new(std::size_t n, std::align_val_t a) { return AllocateOrThrow(n, std::size_t(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return AllocateOrThrow(n, std::size_t(a)); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return Allocate(n, std::size_t(a)); }
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return Allocate(n, std::size_t(a)); }
// Size and alignment arguments are ignored because free needs neither.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

TEST(FrameAllocation, WarmFramesAllocateNothing) {
  QFX_REQUIRE_GL();
  auto effect = std::make_unique<IMAG_TileShear>();
  qfxtest::EffectHarness harness(effect.get());
  ASSERT_TRUE(harness.Start(96, 54));
  harness.SetInput(qfxtest::DancerImage(96, 54, 0.3));
  harness.SetParam("Scope", 1.0f);
  harness.SetParam("Motion_Mode", 1.0f);
  struct Setup {
    const char* what;
    float material, renderScale;
  } setups[] = {{"direct", 0, 1}, {"scaled", 0, 3}, {"debris", 1, 1}, {"debris scaled", 10, 3}};
  // The counter sees allocations made while it runs.
  g_allocations = 0;
  // The probe proves the replaced operator new is the one in use: a make_unique while counting
  // must add exactly 1.
  g_counting = true;
  auto probe = std::make_unique<int>(7);
  g_counting = false;
  ASSERT_EQ(g_allocations.load(), 1);
  double t = 1.0;
  // Each setup changes Material and Render_Scale, so each path the setups pick is measured in
  // turn.
  for (const Setup& s : setups) {
    SCOPED_TRACE(s.what);
    harness.SetParam("Material", s.material);
    harness.SetParam("Render_Scale", s.renderScale);
    // Three uncounted frames per setup come first so that targets, programs and buffers are made
    // before the count starts.
    for (int i = 0; i < 3; ++i, t += 1.0 / 30.0) ASSERT_EQ(harness.Frame(t), FF_SUCCESS);
    g_allocations = 0;
    g_counting = true;
    // Only the allocation count is checked here; the frame results were already checked during
    // warm-up.
    for (int i = 0; i < 3; ++i, t += 1.0 / 30.0) harness.Frame(t);
    g_counting = false;
    EXPECT_EQ(g_allocations.load(), 0) << s.what;
  }
}
