#include "playtap/devices.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace quelt::playtap {
namespace {

const std::vector<OutputDevice> devices{
    {.id = 1, .uid = "hdmi-0", .name = "Studio", .out = 8},
    {.id = 2, .uid = "Studio", .name = "Built-in Speakers", .out = 2},
    {.id = 3, .uid = "usb-1", .name = "ÉCRAN Speakers \"B\"", .out = 12},
};

TEST(ChooseDevice, PicksByExactUidOrNameThenBySubstringOfTheName) {
  struct Case {
    const char* selector;
    std::uint32_t id;  // 0: no match
  };
  const Case cases[] = {
      {"Studio", 1},                // a name before a later device's uid
      {"usb-1", 3},                 // uid
      {"speakers", 2},              // first name that contains it, any letter case
      {"écran", 3},                 // lower-casing is Unicode, not ASCII only
      {"STUDIO", 1},   {"usb", 0},  // uids are matched exactly only
      {"nothing", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selector);
    const auto chosen = choose_device(devices, c.selector);
    if (c.id == 0) {
      EXPECT_FALSE(chosen.has_value());
    } else {
      ASSERT_TRUE(chosen.has_value());
      EXPECT_EQ(chosen->id, c.id);
    }
  }
}

TEST(DeviceListText, WritesOneUnescapedLinePerDevice) {
  EXPECT_EQ(device_list_text(devices),
            "hdmi-0\tStudio\tout=8\n"
            "Studio\tBuilt-in Speakers\tout=2\n"
            "usb-1\tÉCRAN Speakers \"B\"\tout=12\n");
  EXPECT_EQ(device_list_text({}), "");
}

}  // namespace
}  // namespace quelt::playtap
