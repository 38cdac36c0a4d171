#include "groups/dun/dialstates.h"

#include <climits>

#include "groups/net/settingparse.h"
#include "platform/nocase.h"

int DialStateOfActive(std::uint32_t state) {
  switch (state) {
    case NM_ACTIVE_ACTIVATING:
      return RASCS_OpenPort;
    case NM_ACTIVE_ACTIVATED:
      return RASCS_Connected;
    default:
      return kNoDialState;
  }
}

// Neighbouring states share a dial state, so a step from 40 to 50 gives RASCS_ConnectDevice twice
// and callers must expect repeats.
int DialStateOfDevice(std::uint32_t state) {
  switch (state) {
    case 40:  // prepare
    case 50:  // config
      return RASCS_ConnectDevice;
    case 60:  // need auth
      return RASCS_Authenticate;
    case 70:  // ip config
    case 80:  // ip check
    case 90:  // secondaries
      return RASCS_LogonNetwork;
    default:
      return kNoDialState;
  }
}

int DialStateOfVpn(std::uint32_t state) {
  switch (state) {
    case 1:  // prepare
      return RASCS_OpenPort;
    case 2:  // need auth
      return RASCS_Authenticate;
    case 3:  // connect
      return RASCS_ConnectDevice;
    case 4:  // ip config get
      return RASCS_LogonNetwork;
    default:
      return kNoDialState;
  }
}

std::string DialStatusText(int state, const std::string& entryName) {
  switch (state) {
    case RASCS_OpenPort:
      return "Opening port";
    case RASCS_PortOpened:
      return "Port opened";
    case RASCS_ConnectDevice:
      return "Connecting to " + entryName;
    case RASCS_DeviceConnected:
      return "Connected";
    case RASCS_Authenticate:
    case RASCS_StartAuthentication:
      return "Authenticating";
    case RASCS_LogonNetwork:
      return "Logging on to network";
    default:
      return std::string();
  }
}

// The reason is the index into the table, so the order of the words matters: 9 gives "no secrets",
// 10 "login failed", and 15 or above falls back to "unknown reason".
const char* ActiveReasonText(std::uint32_t reason) {
  static const char* const kReasons[] = {
      "unknown reason",          "no reason given",         "disconnected by a user",
      "device disconnected",     "VPN service stopped",     "IP configuration invalid",
      "connection timed out",    "VPN service start timed out", "VPN service failed to start",
      "no secrets",              "login failed",            "connection removed",
      "dependency failed",       "device realize failed",   "device removed"};
  return reason < sizeof kReasons / sizeof kReasons[0] ? kReasons[reason] : "unknown reason";
}

// Zero stays zero; only negative numbers turn into 3, and values too large for an int stop at
// INT_MAX.
int DialRetriesValue(const std::string& value) {
  long number = ReadLong(value);
  if (number < 0) return 3;
  return number > INT_MAX ? INT_MAX : static_cast<int>(number);
}
