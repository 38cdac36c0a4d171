// The dial states the dun group reports, and how NetworkManager's states map onto them: the
// connection states and texts the group has always used, fed from an active connection's state,
// its devices' states and a VPN's state. Pure functions and constants; nothing here talks to
// the bus or keeps state.
#pragma once

#include <cstdint>
#include <string>

constexpr int RASCS_OpenPort = 0;
constexpr int RASCS_PortOpened = 1;
constexpr int RASCS_ConnectDevice = 2;
constexpr int RASCS_DeviceConnected = 3;
constexpr int RASCS_Authenticate = 5;
constexpr int RASCS_StartAuthentication = 19;
constexpr int RASCS_LogonNetwork = 21;
constexpr int RASCS_Connected = 0x2000;
constexpr int RASCS_Disconnected = 0x2001;

// No dial state for this NetworkManager state.
constexpr int kNoDialState = -1;

// NetworkManager's active-connection states.
constexpr std::uint32_t NM_ACTIVE_ACTIVATING = 1;
constexpr std::uint32_t NM_ACTIVE_ACTIVATED = 2;
constexpr std::uint32_t NM_ACTIVE_DEACTIVATING = 3;
constexpr std::uint32_t NM_ACTIVE_DEACTIVATED = 4;

// Activating maps to opening the port, activated to connected; a deactivation is the failure,
// which the caller reports with its reason.
int DialStateOfActive(std::uint32_t state);
// Device states 40 to 90: preparing and configuring connect the device, waiting for secrets
// authenticates, IP configuration logs on to the network.
int DialStateOfDevice(std::uint32_t state);
// VPN states 1 to 4 in the same way.
int DialStateOfVpn(std::uint32_t state);

// The status line for a dial state, "" when the state shows none.
std::string DialStatusText(int state, const std::string& entryName);

// The words for an active connection's state reason ("no secrets", "login failed" ...).
const char* ActiveReasonText(std::uint32_t reason);

// `dun.setting` value of dialretries: a number read as atoi reads it; below 0 gives 3.
int DialRetriesValue(const std::string& value);
