// The fixture of tests that drive one effect in-process through EffectHarness: a fresh `Effect`
// and its harness for every test, on the shared test context; the harness (GL teardown) goes
// before the effect it tears down.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/EffectHarness.h"

namespace qfxtest {

template <class Effect>
class EffectFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    QFX_REQUIRE_GL();
    effect = std::make_unique<Effect>();
    harness = std::make_unique<EffectHarness>(effect.get());
  }
  void TearDown() override {
    harness.reset();
    effect.reset();
  }

  std::unique_ptr<Effect> effect;
  std::unique_ptr<EffectHarness> harness;
};

}  // namespace qfxtest
