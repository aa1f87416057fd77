/*
 * Checks which text wins when several device conditions hold at once, and how the three input
 * subscriptions map to texts. The first test carries one set of facts through a sequence of
 * changes, so its steps depend on their order. The second builds fresh facts for each case and
 * varies only the host.
 */
#include "app/device_status.h"

#include <gtest/gtest.h>

#include <functional>
#include <string_view>
#include <vector>

#include "app/app_texts.h"

namespace korvane {
namespace {

// Starts with every condition holding at once, then mends them one at a time in the order the user
// would: each step must give the text of the first condition still holding.
TEST(DeviceStatusTest, FirstHoldingConditionNamesTheState) {
  // Every field is set against its default except `host`, which is already absent by default.
  DeviceStatusFacts facts{.enabled = false,
                          .sharingEnabled = false,
                          .active = true,
                          .awaitingReenable = true,
                          .permission = false,
                          .inputReady = false,
                          .layoutValid = false,
                          .host = std::nullopt};
  // `mend` changes the shared facts in place, and `expected` is the text once that change and all
  // earlier ones are applied.
  struct Step {
    std::function<void(DeviceStatusFacts&)> mend;
    std::string_view expected;
  };
  // The first step changes nothing, so it checks the starting state. The step that adds a host
  // sets `withheld` and `stalled` together and leaves the subscriptions false, so the next steps
  // can clear them singly. Later steps write through `f.host->`, which is valid only because that
  // step ran before them.
  const std::vector<Step> steps = {
      {[](DeviceStatusFacts&) {}, app_text::kStatusDisabled},
      {[](DeviceStatusFacts& f) { f.enabled = true; }, app_text::kStatusPaused},
      {[](DeviceStatusFacts& f) { f.sharingEnabled = true; }, app_text::kStatusControlling},
      {[](DeviceStatusFacts& f) { f.active = false; }, app_text::kStatusAwaitingReenable},
      {[](DeviceStatusFacts& f) { f.awaitingReenable = false; },
       app_text::kStatusNeedsAccessibility},
      {[](DeviceStatusFacts& f) { f.permission = true; }, app_text::kStatusInputNotReady},
      {[](DeviceStatusFacts& f) { f.inputReady = true; }, app_text::kStatusRearrange},
      {[](DeviceStatusFacts& f) { f.layoutValid = true; }, app_text::kStatusNotConnected},
      {[](DeviceStatusFacts& f) { f.host = HostInputs{.withheld = true, .stalled = true}; },
       app_text::kStatusOtherPhoneConnected},
      {[](DeviceStatusFacts& f) { f.host->withheld = false; }, app_text::kStatusStalled},
      {[](DeviceStatusFacts& f) { f.host->stalled = false; }, app_text::kStatusConnecting},
      {[](DeviceStatusFacts& f) { f.host->keyboard = true; }, app_text::kStatusNeedsAssistiveTouch},
      {[](DeviceStatusFacts& f) { f.host->relative = true; }, app_text::kStatusNeedsAssistiveTouch},
      {[](DeviceStatusFacts& f) { f.host->absolute = true; }, app_text::kStatusReady},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    steps[i].mend(facts);
    // The index tells which step failed, since several steps expect the same text.
    EXPECT_EQ(deviceStatusText(facts), steps[i].expected) << "step " << i;
  }
}

// Pointer subscriptions without the keyboard one are still a connection in progress; either
// pointer subscription missing alone asks for AssistiveTouch.
TEST(DeviceStatusTest, HostSubscriptions) {
  struct Case {
    HostInputs host;
    std::string_view expected;
  };
  const Case cases[] = {
      {{.keyboard = false, .relative = true, .absolute = true}, app_text::kStatusConnecting},
      {{.keyboard = true, .relative = true, .absolute = false},
       app_text::kStatusNeedsAssistiveTouch},
      {{.keyboard = true, .relative = false, .absolute = true},
       app_text::kStatusNeedsAssistiveTouch},
  };
  for (const auto& c : cases) {
    // The defaults pass every test that precedes the host ones, so the result depends on `host`
    // alone.
    DeviceStatusFacts facts;
    facts.host = c.host;
    EXPECT_EQ(deviceStatusText(facts), c.expected);
  }
}

}  // namespace
}  // namespace korvane
