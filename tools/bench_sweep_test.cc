#include "tools/bench_sweep.h"

#include <algorithm>

#include "gtest/gtest.h"

namespace nuvela::tools {
namespace {

// Every setting reaches both ends of its range and is switched off and on again.
TEST(SweepScheduleTest, MovesEverySettingThroughItsRangeAndSwitchesItOffAndOn) {
  const std::vector<EffectValues> schedule = SweepSchedule();
  for (const EffectSetting& setting : EffectSettings()) {
    auto takes = [&](auto predicate) {
      return std::any_of(schedule.begin(), schedule.end(),
                         [&](const EffectValues& values) { return predicate(values); });
    };
    const int i = setting.index;
    EXPECT_TRUE(takes([&](const EffectValues& v) { return v[i] == setting.min_value; }))
        << setting.name;
    EXPECT_TRUE(takes([&](const EffectValues& v) { return v[i] == setting.max_value; }))
        << setting.name;
    // Switched off with others on, and on alone.
    EXPECT_TRUE(takes([&](const EffectValues& v) {
      return v[i] == 0 && std::count(v.begin(), v.end(), 0) < kEffectSettingCount - 1;
    })) << setting.name;
    EXPECT_TRUE(takes([&](const EffectValues& v) {
      return v[i] != 0 && std::count(v.begin(), v.end(), 0) == kEffectSettingCount - 1;
    })) << setting.name;
  }
  // The sweep draws many sets of enabled effects, not a handful.
  EXPECT_GE(SweepVariants(schedule), 20);
}

}  // namespace
}  // namespace nuvela::tools
