// CDbusConnection: one sdbus-c++ bus connection served by the message loop: its descriptor is a
// CFdWatch, its time-out a CLoopTimer, and every request is processed on the loop thread from
// dispatch, whichever group is current. It owns the bus connection, the watch and the timer;
// it never starts a thread of its own. Proxies and objects made on Bus() call back from here.
//
// Serving an object with replies given later (a method that must wait for the loop):
//   std::unique_ptr<CDbusConnection> bus = CDbusConnection::Open(loop, EBus::session, error);
//   bus->Bus().requestName("Some.Name");
//   auto object = sdbus::createObject(bus->Bus(), "/Some/Path");
//   object->registerMethod("Run").onInterface("Some.Iface").implementedAs(
//       [&](sdbus::Result<bool>&& result, std::string what) { m_pending = std::move(result); });
//   object->finishRegistration();
//   ... later, on the loop thread: m_pending->returnResults(true); bus->Kick();
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <sdbus-c++/sdbus-c++.h>

class CMessageLoop;
class CFdWatch;
class CLoopTimer;

class CDbusConnection {
 public:
  enum class EBus { system, session };

  // Null when the bus cannot be reached; `error` then holds the D-Bus error (name and text).
  // The system and session buses honour DBUS_SYSTEM_BUS_ADDRESS and DBUS_SESSION_BUS_ADDRESS.
  static std::unique_ptr<CDbusConnection> Open(CMessageLoop& loop, EBus bus, std::string& error);
  static std::unique_ptr<CDbusConnection> OpenAddress(CMessageLoop& loop,
                                                      const std::string& address,
                                                      std::string& error);
  // Drops the watch and the timer first, so no callback runs into a half-destroyed owner.
  ~CDbusConnection();
  CDbusConnection(const CDbusConnection&) = delete;
  CDbusConnection& operator=(const CDbusConnection&) = delete;

  sdbus::IConnection& Bus() { return *m_bus; }
  // False once the bus has gone away; nothing is watched any more.
  bool Connected() const { return m_watch != nullptr; }
  // Runs on the loop thread, once, when the bus goes away (after the pending calls failed).
  void OnLost(std::function<void()> onLost) { m_onLost = std::move(onLost); }

  // Call after using Bus() outside one of this connection's own callbacks (an asynchronous call
  // queued, a reply sent later, a synchronous call that read other messages ahead): the loop then
  // writes what waits and handles what was read. Cheap; several kicks make one round.
  void Kick();

  // The text of a caught D-Bus error, "name: message", as one line of at most 400 characters.
  static std::string ErrorText(const sdbus::Error& error);

 private:
  CDbusConnection(CMessageLoop& loop, std::unique_ptr<sdbus::IConnection> bus);
  void Process();
  void Rearm();

  CMessageLoop& m_loop;
  std::unique_ptr<sdbus::IConnection> m_bus;
  std::unique_ptr<CFdWatch> m_watch;
  std::unique_ptr<CLoopTimer> m_timer;
  std::function<void()> m_onLost;
  std::uint32_t m_events = 0;
  // Cleared by the destructor; a callback that destroyed this connection stops the round.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
