// CNmClient: the NetworkManager calls the dun group makes on the system bus: finding a profile
// and an active connection by id, activating and deactivating, asking an active connection's
// state, and the state-change signals of active connections, devices and VPNs. It owns the bus
// connection and its proxies; it keeps no dial state and never logs: its caller decides.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dbusconnection.h"

class CMessageLoop;

// What a state-change signal said; `kind` tells which object sent it.
struct SNmSignal {
  enum EKind { active, device, vpn };
  EKind kind = active;
  std::string path;
  std::uint32_t state = 0;
  std::uint32_t reason = 0;
};

class CNmClient {
 public:
  using SignalSink = std::function<void(const SNmSignal&)>;
  using Done = std::function<void(const std::string& error)>;

  // Null when the system bus or NetworkManager on it cannot be reached (`error` the D-Bus error).
  static std::unique_ptr<CNmClient> Connect(CMessageLoop& loop, std::string& error);
  ~CNmClient();

  // Every state-change signal NetworkManager sends goes here (on the loop thread).
  void SetSignalSink(SignalSink sink) { m_sink = std::move(sink); }
  // Called (on the loop thread) when NetworkManager leaves the bus or the bus itself goes.
  void SetVanishedSink(std::function<void()> sink) { m_vanished = std::move(sink); }

  // The settings path of the profile whose id is `id` (without regard to case), or "".
  std::string FindProfile(const std::string& id, std::string& error);
  // The active connection of profile id `id` that is not going down, or "".
  std::string FindActive(const std::string& id, std::string& error);

  // ActivateConnection(profile, "/", "/"); `done` gets the error or the active connection.
  void Activate(const std::string& profile,
                std::function<void(const std::string& error, const std::string& active)> done);
  // DeactivateConnection; `done` may be empty.
  void Deactivate(const std::string& active, Done done);
  // The same, waited for (bounded): for the end of a run, when no loop turns any more.
  void DeactivateNow(const std::string& active);
  // State and devices of an active connection; `gone` when it no longer exists.
  void QueryActive(const std::string& active,
                   std::function<void(bool gone, std::uint32_t state,
                                      const std::vector<std::string>& devices)> done);

  CDbusConnection& Connection() { return *m_connection; }

 private:
  explicit CNmClient(std::unique_ptr<CDbusConnection> connection);
  sdbus::IProxy& ProxyFor(const std::string& path);
  void Subscribe();
  void OnSignal(SNmSignal::EKind kind, sdbus::Message& message);
  void OnOwnerChanged(sdbus::Message& message);

  std::unique_ptr<CDbusConnection> m_connection;
  std::map<std::string, std::unique_ptr<sdbus::IProxy>> m_proxies;
  std::vector<sdbus::Slot> m_matches;
  SignalSink m_sink;
  std::function<void()> m_vanished;
};
