// CAutomationServer: the engine offered on the session bus as "Orvex.Application", one command
// per method call. It owns the bus connection and the served object and answers each call only
// when the run controller has run the command and every line it queued (a deferred reply). It
// serves one client, the first caller of our own user id, and ends the process when that client
// leaves; it never runs a command itself, the controller does.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <sdbus-c++/sdbus-c++.h>

#include "platform/dbusconnection.h"

class COrvexDlg;

inline constexpr char kAutomationName[] = "Orvex.Application";
inline constexpr char kAutomationPath[] = "/Orvex/Application";
inline constexpr char kAutomationInterface[] = "Orvex.Application";

class CAutomationServer {
 public:
  explicit CAutomationServer(COrvexDlg& dialog);
  ~CAutomationServer();
  CAutomationServer(const CAutomationServer&) = delete;
  CAutomationServer& operator=(const CAutomationServer&) = delete;

  // Connects to the session bus, takes the name and serves the object. False with the reason
  // in `error` when the bus cannot be reached or another server holds the name.
  bool Start(std::string& error);

 private:
  void OnCommand(int group, sdbus::Result<bool>&& result, const std::string& command,
                 const std::string& argument);
  std::string OnGetLastError();
  void OnRelease();
  // Who may call: the owner, or the first caller of our own user id, who becomes the owner.
  // Throws the D-Bus error that refuses anyone else.
  void Admit();
  void WatchOwner();
  void OnStepDone();
  void Answer(bool ok);
  void End();

  COrvexDlg& m_dialog;
  std::unique_ptr<CDbusConnection> m_bus;  // declared first: the object and slots go before it
  std::unique_ptr<sdbus::IObject> m_object;
  sdbus::Slot m_ownerWatch;
  std::string m_owner;  // the unique bus name of the client served, once it called
  std::optional<sdbus::Result<bool>> m_pending;
  bool m_ending = false;
};
