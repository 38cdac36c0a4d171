/*
 * Lends one user name and password to NetworkManager for the length of one activation. Register
 * notes who owns NetworkManager's bus name, exports the agent object and only then announces it,
 * so that a request coming at once finds both its handler and the name to check against.
 * GetSecrets checks the sender and the profile, runs the callback and has Answer lay out the login
 * for the setting asked about. The destructor withdraws the agent and overwrites the login it
 * held.
 */
#include "groups/dun/secretagent.h"

#include <chrono>
#include <utility>

#include "platform/dbusconnection.h"

namespace {

const char* const kService = "org.freedesktop.NetworkManager";
const char* const kAgentPath = "/org/freedesktop/NetworkManager/SecretAgent";
const char* const kAgent = "org.freedesktop.NetworkManager.SecretAgent";
const char* const kManagerPath = "/org/freedesktop/NetworkManager/AgentManager";
const char* const kManager = "org.freedesktop.NetworkManager.AgentManager";
const char* const kIdentifier = "orvex.dun";
const char* const kNoSecrets = "org.freedesktop.NetworkManager.SecretAgent.NoSecrets";
const char* const kDenied = "org.freedesktop.NetworkManager.SecretAgent.PermissionDenied";
constexpr auto kCallTimeout = std::chrono::seconds(10);

// Where each kind of setting keeps the login; the VPN keeps its password among its secrets.
struct SLoginKeys {
  const char* setting;
  // Null where the setting has no user name; Answer then sends the password alone.
  const char* userKey;
  const char* passwordKey;
};
// The first three rows match the defaults in Answer; the two 802 rows are the ones that change the
// keys.
constexpr SLoginKeys kLoginKeys[] = {
    {"gsm", "username", "password"},        {"cdma", "username", "password"},
    {"pppoe", "username", "password"},      {"802-1x", "identity", "password"},
    {"802-11-wireless-security", nullptr, "psk"},
};

}  // namespace

// The result holds one setting, under the name asked for. For "802-1x" with "u1" and "pw" it is
// identity "u1" and password "pw"; for "802-11-wireless-security" it is just psk "pw". Empty
// values are left out rather than sent as empty strings, so with neither given the setting is
// there but has no entries.
CSecretAgent::SettingsMap CSecretAgent::Answer(const std::string& settingName,
                                               const std::string& userName,
                                               const std::string& password) {
  SettingsMap answer;
  std::map<std::string, sdbus::Variant>& setting = answer[settingName];
  if (settingName == "vpn") {
    std::map<std::string, std::string> secrets;
    if (!password.empty()) secrets["password"] = password;
    // VPN secrets form a map of strings nested under one key: "u1" and "pw" give secrets
    // {password: "pw"} with user-name "u1" beside it. The key is sent even when the map is empty.
    setting["secrets"] = sdbus::Variant(secrets);
    if (!userName.empty()) setting["user-name"] = sdbus::Variant(userName);
    return answer;
  }
  // A setting that is not in the table is answered under these two keys.
  const char* userKey = "username";
  const char* passwordKey = "password";
  for (const SLoginKeys& keys : kLoginKeys) {
    if (settingName == keys.setting) {
      userKey = keys.userKey;
      passwordKey = keys.passwordKey;
    }
  }
  if (userKey && !userName.empty()) setting[userKey] = sdbus::Variant(userName);
  if (!password.empty()) setting[passwordKey] = sdbus::Variant(password);
  return answer;
}

std::unique_ptr<CSecretAgent> CSecretAgent::Register(CDbusConnection& connection,
                                                     const std::string& profilePath,
                                                     const std::string& userName,
                                                     const std::string& password,
                                                     std::function<void()> onRequest,
                                                     std::string& error) {
  // Built before any bus call, so that an error at any later step just destroys it. m_registered
  // is still false then, and no Unregister is sent.
  std::unique_ptr<CSecretAgent> agent(
      new CSecretAgent(connection, profilePath, userName, password, std::move(onRequest)));
  try {
    std::unique_ptr<sdbus::IProxy> bus = sdbus::createProxy(
        connection.Bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus");
    // Messages carry the sender's unique name, such as ":1.7", never the well-known one, so the
    // owner is looked up for GetSecrets to compare with. If nobody owns the name, this throws and
    // no agent is made.
    bus->callMethod("GetNameOwner").onInterface("org.freedesktop.DBus")
        .withTimeout(kCallTimeout).withArguments(std::string(kService))
        .storeResultsTo(agent->m_managerOwner);

    // The handlers keep this plain pointer. It stays good because the object is on the heap and
    // cannot be copied or moved, and the destructor drops m_object first.
    CSecretAgent* self = agent.get();
    agent->m_object = sdbus::createObject(connection.Bus(), kAgentPath);
    // sdbus-c++ derives the D-Bus signature from the lambda's parameter types, so the unused
    // string list and number must stay in place.
    agent->m_object->registerMethod("GetSecrets").onInterface(kAgent)
        .implementedAs([self](const SettingsMap& settings, const sdbus::ObjectPath& path,
                              const std::string& settingName, const std::vector<std::string>&,
                              std::uint32_t) { return self->GetSecrets(settings, path, settingName); });
    // GetSecrets answers before it returns, so there is no pending request to cancel.
    agent->m_object->registerMethod("CancelGetSecrets").onInterface(kAgent)
        .implementedAs([](const sdbus::ObjectPath&, const std::string&) {});
    // Nothing is ever kept: saving and deleting succeed without doing anything.
    agent->m_object->registerMethod("SaveSecrets").onInterface(kAgent)
        .implementedAs([](const SettingsMap&, const sdbus::ObjectPath&) {});
    agent->m_object->registerMethod("DeleteSecrets").onInterface(kAgent)
        .implementedAs([](const SettingsMap&, const sdbus::ObjectPath&) {});
    agent->m_object->finishRegistration();

    agent->m_agentManager = sdbus::createProxy(connection.Bus(), kService, kManagerPath);
    agent->m_agentManager->callMethod("Register").onInterface(kManager)
        .withTimeout(kCallTimeout).withArguments(std::string(kIdentifier));
    // Set only once NetworkManager has accepted the agent; it tells the destructor whether there
    // is anything to withdraw.
    agent->m_registered = true;
  } catch (const sdbus::Error& caught) {
    error = CDbusConnection::ErrorText(caught);
    connection.Kick();
    return nullptr;
  }
  connection.Kick();
  return agent;
}

// Does no bus work. The connection is held by reference and must outlive the agent, whose
// destructor still uses it.
CSecretAgent::CSecretAgent(CDbusConnection& connection, std::string profilePath,
                           std::string userName, std::string password,
                           std::function<void()> onRequest)
    : m_connection(connection),
      m_profilePath(std::move(profilePath)),
      m_userName(std::move(userName)),
      m_password(std::move(password)),
      m_onRequest(std::move(onRequest)) {}

CSecretAgent::~CSecretAgent() {
  if (m_registered) {
    try {
      // Sent without waiting for an answer, so ending a dial does not block the loop.
      m_agentManager->callMethodAsync("Unregister").onInterface(kManager)
          .uponReplyInvoke([](const sdbus::Error*) {});
    } catch (const sdbus::Error&) {
      // NetworkManager forgets an agent whose connection closes anyway.
    }
    m_connection.Kick();
  }
  // Takes the handlers off the bus before the login is overwritten, so no request can be answered
  // with blanked values.
  m_object.reset();
  // The copies of the secrets go with this object; overwrite them first.
  m_password.assign(m_password.size(), '\0');
  // The length stays the same, so the existing characters are overwritten in place.
  m_userName.assign(m_userName.size(), '\0');
}

CSecretAgent::SettingsMap CSecretAgent::GetSecrets(const SettingsMap&,
                                                   const sdbus::ObjectPath& path,
                                                   const std::string& settingName) {
  const sdbus::Message* call = m_object->getCurrentlyProcessedMessage();
  // The bus itself fills in the sender, so a caller cannot choose it. This comes before the path
  // check, so others do not learn which profile is being dialled.
  if (!call || call->getSender() != m_managerOwner) {
    throw sdbus::Error(kDenied, "Only NetworkManager is answered");
  }
  // The path is that of the settings profile, not of the active connection. The thrown error goes
  // back as the D-Bus error reply.
  if (path != m_profilePath) throw sdbus::Error(kNoSecrets, "Not the connection being dialled");
  // Runs for accepted requests only, before the answer leaves, and again if NetworkManager asks
  // again. It must not destroy the agent, whose members are read on the next line.
  if (m_onRequest) m_onRequest();
  return Answer(settingName, m_userName, m_password);
}
