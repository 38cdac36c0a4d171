// CSecretAgent: a NetworkManager secret agent that exists only while one activation of the dun
// group runs. It answers the requests for secrets of that one profile, and only those coming
// from NetworkManager itself, with the user name and password the script gave; it saves and
// deletes nothing and never logs a secret. The dun group owns it; it unregisters when destroyed.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include <sdbus-c++/sdbus-c++.h>

class CDbusConnection;

class CSecretAgent {
 public:
  using SettingsMap = std::map<std::string, std::map<std::string, sdbus::Variant>>;

  // Registers with NetworkManager's agent manager. Null when that fails (`error` says why).
  // `onRequest` runs when NetworkManager asks (the dial is authenticating).
  static std::unique_ptr<CSecretAgent> Register(CDbusConnection& connection,
                                                const std::string& profilePath,
                                                const std::string& userName,
                                                const std::string& password,
                                                std::function<void()> onRequest,
                                                std::string& error);
  ~CSecretAgent();
  CSecretAgent(const CSecretAgent&) = delete;
  CSecretAgent& operator=(const CSecretAgent&) = delete;

  // The answer for one setting: where that kind of profile keeps its user name and password.
  static SettingsMap Answer(const std::string& settingName, const std::string& userName,
                            const std::string& password);

 private:
  CSecretAgent(CDbusConnection& connection, std::string profilePath, std::string userName,
               std::string password, std::function<void()> onRequest);
  SettingsMap GetSecrets(const SettingsMap& connection, const sdbus::ObjectPath& path,
                         const std::string& settingName);

  CDbusConnection& m_connection;
  std::string m_profilePath;
  std::string m_userName;
  std::string m_password;
  std::function<void()> m_onRequest;
  std::string m_managerOwner;  // the unique name of NetworkManager, the only caller served
  std::unique_ptr<sdbus::IObject> m_object;
  std::unique_ptr<sdbus::IProxy> m_agentManager;
  bool m_registered = false;
};
