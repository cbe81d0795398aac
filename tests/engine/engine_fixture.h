#pragma once
// A click engine on the fake desktop: ticks are the fake steady clock's nanoseconds, injection
// is direct (every record reaches the fake at once) and the generators have fixed seeds.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/click_engine.h"
#include "engine/click_stats.h"
#include "engine/engine_loop.h"
#include "engine/engine_state.h"
#include "engine/input_sender.h"
#include "engine/key_state.h"
#include "engine/live_cfg.h"
#include "engine/output_step.h"
#include "engine/perf_mode.h"
#include "engine/tick_clock.h"
#include "model/global_config.h"
#include "model/model_services.h"
#include "model/toast_queue.h"
#include "platform/fake/fake_platform.h"
#include "store/store.h"

namespace engine_test {

namespace fake = platform::fake;
using platform::Input;

inline constexpr uint64_t kRate = 1'000'000'000;  // ticks per second: nanoseconds
inline constexpr uint64_t kMs = 1'000'000;

class EngineFixture : public testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    KeyState::Reset();
    InputSender::Reset();
    InputSender::SetDirect(true);
    PerfMode::Reset();
    LiveCfg::Reset();
    GlobalConfig::Reset();
    ClickEngine::Reset();
    g_tick_clock.Reset();
    g_tick_clock.qpc_hz = static_cast<int64_t>(kRate);
    g_tick_clock.SelectSource(false);
    Store::instance = std::make_unique<Store>();
    ClickEngine::running = true;
    g_click_stats.Reset();
    g_latency_stats.Clear();
    g_toast_manager.Clear();
    g_model_services.notifications_on = [] { return true; };
  }
  void TearDown() override {
    ClickEngine::Reset();
    InputSender::Reset();
    KeyState::Reset();
    Store::instance.reset();
    g_tick_clock.Reset();
  }

  // Makes these outputs the active profile's, applies it and brings the engine's copies up to
  // date as a pass would.
  void UseOutputs(std::vector<Output> outputs, uint32_t bind_vk = 0) {
    Profile p = Store::instance->CopyCurrentProfile();
    p.cfg.outputs = std::move(outputs);
    p.cfg.bind_vk = bind_vk;
    p.cfg.use_rdtsc_timing = false;
    p.cfg.injection_method = 1;
    Store::instance->UpdateCurrentProfile(p);
    ClickEngine::ApplyProfile();
    state.Refresh();
    state.rate = kRate;
    state.refreshed_at = Now();
    state.ticks_50ms = 50 * kMs;
    state.ticks_2ms = 2 * kMs;
    state.ticks_1ms = kMs;
    state.ticks_200us = 200'000;
    state.RebuildRuntime(kRate);
    state.config_changed = false;
    state.rng.seed(5489);
    state.xorshift = 88172645463325252ull;
  }

  static uint64_t Now() { return static_cast<uint64_t>(platform::SteadyNanos()); }
  static void Advance(uint64_t ticks) { fake::AdvanceNanos(static_cast<int64_t>(ticks)); }

  // One output step at the fake clock's now; returns the wait it asked for.
  uint64_t Step(size_t j) {
    uint64_t min_wait = ClickEngine::kNoWait;
    ++state.key_pass;
    ClickEngine::OutputStep(state, j, Now(), min_wait);
    return min_wait;
  }

  // A physical key or button as the hooks and the system both see it.
  static void Hold(uint32_t code, bool down) {
    KeyState::Activation[code] = down ? 1 : 0;
    fake::SetKeyDown(code, down);
  }

  static std::vector<Input> Sent() { return fake::SentInputs(); }
  static size_t CountFlags(const std::vector<Input>& records, uint32_t flags) {
    size_t n = 0;
    for (const Input& in : records) n += in.type == platform::INPUT_MOUSE && in.mi.flags == flags;
    return n;
  }

  ClickEngine::EngineState state;
};

// Every output's due time, in output order.
inline std::vector<uint64_t> Dues(const ClickEngine::EngineState& state) {
  std::vector<uint64_t> dues;
  for (const ClickEngine::OutputLive& o : state.live) dues.push_back(o.due);
  return dues;
}

inline Output MouseOutput(uint32_t cps = 10, bool hold = true, uint32_t activation = 0) {
  Output o;
  o.vk = 1;
  o.kind = 0;
  o.cps = cps;
  o.hold_mode = hold;
  o.activation_key = activation;
  return o;
}

}  // namespace engine_test
