#include "salesforce/api_ceiling.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/manual_clock.h"
#include "support/stderr_capture.h"

namespace sfprom::salesforce {
namespace {

using namespace std::chrono_literals;
using Gate = ApiCeiling::Gate;

TEST(ApiCeilingTest, PausesAtTheCeilingAndAsksAgainOnceAMinute) {
  testing::ManualClock clock;
  testing::StderrCapture capture;
  ApiCeiling ceiling(0.9, clock);
  EXPECT_EQ(ceiling.gate(), Gate::open);
  ceiling.observe({13499, 15000});
  EXPECT_EQ(ceiling.gate(), Gate::open);
  ceiling.observe({13500, 15000});  // 0.9 of 15000: at the ceiling
  EXPECT_EQ(ceiling.gate(), Gate::paused);
  clock.advance(59s);
  EXPECT_EQ(ceiling.gate(), Gate::paused);
  clock.advance(1s);
  EXPECT_EQ(ceiling.gate(), Gate::recheck);  // one scrape asks
  EXPECT_EQ(ceiling.gate(), Gate::paused);   // the others wait for the next minute
  ceiling.observe({14000, 15000});
  EXPECT_EQ(ceiling.gate(), Gate::paused);
  clock.advance(60s);
  EXPECT_EQ(ceiling.gate(), Gate::recheck);
  ceiling.observe({100, 15000});  // a new day
  EXPECT_EQ(ceiling.gate(), Gate::open);
  ceiling.observe({0, 0});  // no figures: nothing changes
  EXPECT_EQ(ceiling.gate(), Gate::open);
  EXPECT_EQ(capture.messages(),
            (std::vector<std::string>{"API usage 13500/15000 is at or above the ceiling 0.9: queries paused",
                                      "API usage 100/15000 is below the ceiling 0.9: queries resumed"}));
}

}  // namespace
}  // namespace sfprom::salesforce
