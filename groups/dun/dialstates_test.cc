#include "groups/dun/dialstates.h"

#include <gtest/gtest.h>

// A device or VPN on its way up walks the status line through the texts of a dial.
TEST(DialStates, DeviceAndVpnProgressReadAsADial) {
  struct SCase {
    int (*map)(std::uint32_t);
    std::uint32_t state;
    const char* text;
  };
  const SCase cases[] = {
      {DialStateOfActive, 1, "Opening port"},
      {DialStateOfDevice, 40, "Connecting to Office"},
      {DialStateOfDevice, 60, "Authenticating"},
      {DialStateOfDevice, 70, "Logging on to network"},
      {DialStateOfVpn, 1, "Opening port"},
      {DialStateOfVpn, 2, "Authenticating"},
      {DialStateOfVpn, 3, "Connecting to Office"},
      {DialStateOfVpn, 4, "Logging on to network"},
      // States that say nothing new leave the status line alone.
      {DialStateOfDevice, 100, ""},
      {DialStateOfDevice, 120, ""},
      {DialStateOfVpn, 6, ""},
      {DialStateOfActive, 4, ""},
  };
  for (const SCase& c : cases) {
    EXPECT_EQ(DialStatusText(c.map(c.state), "Office"), c.text) << c.state;
  }
  EXPECT_EQ(DialStateOfActive(2), RASCS_Connected);
}

TEST(DialStates, DialRetriesReadsLikeAtoi) {
  const std::pair<const char*, int> cases[] = {
      {"0", 0}, {"1", 1}, {" 7x", 7}, {"-2", 3}, {"abc", 0}, {"", 0}, {"99999999999999", 2147483647},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(DialRetriesValue(value), expected) << value;
}
