#include "groups/dun/nmclient.h"

#include <chrono>

#include "platform/nocase.h"

namespace {

const char* const kService = "org.freedesktop.NetworkManager";
const char* const kManagerPath = "/org/freedesktop/NetworkManager";
const char* const kSettingsPath = "/org/freedesktop/NetworkManager/Settings";
const char* const kManager = "org.freedesktop.NetworkManager";
const char* const kSettings = "org.freedesktop.NetworkManager.Settings";
const char* const kProfile = "org.freedesktop.NetworkManager.Settings.Connection";
const char* const kActive = "org.freedesktop.NetworkManager.Connection.Active";
const char* const kDevice = "org.freedesktop.NetworkManager.Device";
const char* const kVpn = "org.freedesktop.NetworkManager.VPN.Connection";
const char* const kProperties = "org.freedesktop.DBus.Properties";
const char* const kBusService = "org.freedesktop.DBus";
const char* const kBusPath = "/org/freedesktop/DBus";

// NetworkManager answers lookups at once; a bus that does not is not waited on for long.
constexpr auto kCallTimeout = std::chrono::seconds(10);

// What QueryActive reports for a connection that no longer exists: deactivated.
constexpr std::uint32_t kGoneState = 4;

using SettingsMap = std::map<std::string, std::map<std::string, sdbus::Variant>>;

// get() throws when the variant holds another type, so the type is tested first and anything but a
// string counts as empty.
std::string TextOf(const sdbus::Variant& value) {
  return value.containsValueOfType<std::string>() ? value.get<std::string>() : std::string();
}

}  // namespace

std::unique_ptr<CNmClient> CNmClient::Connect(CMessageLoop& loop, std::string& error) {
  std::unique_ptr<CDbusConnection> connection =
      CDbusConnection::Open(loop, CDbusConnection::EBus::system, error);
  if (!connection) return nullptr;
  std::unique_ptr<CNmClient> client(new CNmClient(std::move(connection)));
  try {
    // The service is there when its manager answers; the version is not used.
    sdbus::Variant version;
    client->ProxyFor(kManagerPath).callMethod("Get").onInterface(kProperties)
        .withTimeout(kCallTimeout).withArguments(std::string(kManager), std::string("Version"))
        .storeResultsTo(version);
    // Inside the same try as the check: if a match cannot be added, Connect fails rather than
    // return a client that hears no state changes.
    client->Subscribe();
  } catch (const sdbus::Error& caught) {
    error = CDbusConnection::ErrorText(caught);
    return nullptr;
  }
  client->m_connection->Kick();
  return client;
}

CNmClient::CNmClient(std::unique_ptr<CDbusConnection> connection)
    : m_connection(std::move(connection)) {}

// The match handlers capture `this` and the proxies use the bus of m_connection, so both go while
// the connection still stands.
CNmClient::~CNmClient() {
  m_matches.clear();
  m_proxies.clear();
}

// A new path first gets an empty entry, which is then filled; if createProxy throws, the entry
// stays empty and the next call tries again. Entries are erased only by the destructor, so the
// reference stays valid and the proxy outlives the asynchronous calls started on it.
sdbus::IProxy& CNmClient::ProxyFor(const std::string& path) {
  std::unique_ptr<sdbus::IProxy>& proxy = m_proxies[path];
  if (!proxy) proxy = sdbus::createProxy(m_connection->Bus(), kService, path);
  return *proxy;
}

void CNmClient::Subscribe() {
  struct SRule {
    const char* interface;
    const char* member;
    SNmSignal::EKind kind;
  };
  static const SRule kRules[] = {{kActive, "StateChanged", SNmSignal::active},
                                 {kDevice, "StateChanged", SNmSignal::device},
                                 {kVpn, "VpnStateChanged", SNmSignal::vpn}};
  for (const SRule& rule : kRules) {
    std::string match = std::string("type='signal',sender='") + kService + "',interface='" +
                        rule.interface + "',member='" + rule.member + "'";
    SNmSignal::EKind kind = rule.kind;
    m_matches.push_back(m_connection->Bus().addMatch(
        match, [this, kind](sdbus::Message& message) { OnSignal(kind, message); }));
  }
  // A dial waits on NetworkManager's signals: its leaving must end the wait, not the time-out.
  std::string owner = std::string("type='signal',sender='") + kBusService + "',path='" +
                      kBusPath + "',interface='" + kBusService +
                      "',member='NameOwnerChanged',arg0='" + kService + "'";
  m_matches.push_back(m_connection->Bus().addMatch(
      owner, [this](sdbus::Message& message) { OnOwnerChanged(message); }));
  m_connection->OnLost([this] {
    if (m_vanished) m_vanished();
  });
}

void CNmClient::OnOwnerChanged(sdbus::Message& message) {
  std::string name, oldOwner, newOwner;
  try {
    message >> name >> oldOwner >> newOwner;
  } catch (const sdbus::Error&) {
    return;
  }
  if (name == kService && newOwner.empty() && m_vanished) m_vanished();
}

// A device sends new state, old state, reason; the other two kinds send state, reason. A device
// signal of 100, 90, 0 thus gives state 100 and reason 0; read in the shorter order, 90 would pass
// for the reason. State numbers mean different things per kind, so `state` is to be read together
// with `kind`.
void CNmClient::OnSignal(SNmSignal::EKind kind, sdbus::Message& message) {
  SNmSignal signal;
  signal.kind = kind;
  signal.path = message.getPath();
  try {
    if (kind == SNmSignal::device) {
      std::uint32_t oldState = 0;
      message >> signal.state >> oldState >> signal.reason;
    } else {
      message >> signal.state >> signal.reason;
    }
  } catch (const sdbus::Error&) {
    return;  // not the signature NetworkManager sends
  }
  // Until SetSignalSink has been called, signals are dropped, not stored.
  if (m_sink) m_sink(signal);
}

// Asks for the settings of one profile after another and stops at the first match, so among equal
// ids the list order decides. The time limit holds for each call, not for the whole search.
// `error` is written only when the listing fails and is not cleared here: an empty result with no
// new error text means there is no such profile.
std::string CNmClient::FindProfile(const std::string& id, std::string& error) {
  try {
    std::vector<sdbus::ObjectPath> profiles;
    ProxyFor(kSettingsPath).callMethod("ListConnections").onInterface(kSettings)
        .withTimeout(kCallTimeout).storeResultsTo(profiles);
    for (const sdbus::ObjectPath& path : profiles) {
      SettingsMap settings;
      try {
        ProxyFor(path).callMethod("GetSettings").onInterface(kProfile)
            .withTimeout(kCallTimeout).storeResultsTo(settings);
      } catch (const sdbus::Error&) {
        continue;  // removed meanwhile
      }
      auto connection = settings.find("connection");
      if (connection == settings.end()) continue;
      auto name = connection->second.find("id");
      if (name == connection->second.end()) continue;
      if (EqualsNoCase(TextOf(name->second), id)) {
        m_connection->Kick();
        return path;
      }
    }
  } catch (const sdbus::Error& caught) {
    error = CDbusConnection::ErrorText(caught);
  }
  m_connection->Kick();
  return std::string();
}

std::string CNmClient::FindActive(const std::string& id, std::string& error) {
  std::string found;
  try {
    sdbus::Variant value;
    ProxyFor(kManagerPath).callMethod("Get").onInterface(kProperties).withTimeout(kCallTimeout)
        .withArguments(std::string(kManager), std::string("ActiveConnections"))
        .storeResultsTo(value);
    // get() throws an sdbus::Error when the property has another type; the outer catch turns that
    // into the error text.
    for (const sdbus::ObjectPath& path : value.get<std::vector<sdbus::ObjectPath>>()) {
      std::map<std::string, sdbus::Variant> properties;
      try {
        ProxyFor(path).callMethod("GetAll").onInterface(kProperties).withTimeout(kCallTimeout)
            .withArguments(std::string(kActive)).storeResultsTo(properties);
      } catch (const sdbus::Error&) {
        continue;  // gone meanwhile
      }
      // A missing or oddly typed State counts as 0, which passes the next test, so such a
      // connection can still be found by its id.
      std::uint32_t state = properties.count("State") &&
                                    properties["State"].containsValueOfType<std::uint32_t>()
                                ? properties["State"].get<std::uint32_t>()
                                : 0;
      // Tested before the id because a profile dialled again can be listed twice: with the old one
      // at state 3 and the new one at 1, only the new one may be returned.
      if (state >= 3) continue;  // going down or down: not a connection to keep or drop
      if (properties.count("Id") &&
          EqualsNoCase(TextOf(properties["Id"]), id)) {
        found = path;
        break;
      }
    }
  } catch (const sdbus::Error& caught) {
    error = CDbusConnection::ErrorText(caught);
  }
  m_connection->Kick();
  return found;
}

// When sending fails, `done` runs before Activate returns; otherwise it runs later, on the reply
// or the timeout. The caller must therefore have its own state ready before the call.
void CNmClient::Activate(
    const std::string& profile,
    std::function<void(const std::string& error, const std::string& active)> done) {
  try {
    ProxyFor(kManagerPath).callMethodAsync("ActivateConnection").onInterface(kManager)
        .withTimeout(kCallTimeout)
        .withArguments(sdbus::ObjectPath(profile), sdbus::ObjectPath("/"), sdbus::ObjectPath("/"))
        .uponReplyInvoke([done](const sdbus::Error* error, const sdbus::ObjectPath& active) {
          if (error) {
            done(CDbusConnection::ErrorText(*error), std::string());
          } else {
            // The reply only says that the activation has begun; whether it comes up is learned
            // from the signals or QueryActive.
            done(std::string(), active);
          }
        });
  } catch (const sdbus::Error& caught) {
    std::string text = CDbusConnection::ErrorText(caught);
    m_connection->Kick();
    done(text, std::string());
    return;
  }
  m_connection->Kick();
}

void CNmClient::Deactivate(const std::string& active, Done done) {
  try {
    ProxyFor(kManagerPath).callMethodAsync("DeactivateConnection").onInterface(kManager)
        .withTimeout(kCallTimeout).withArguments(sdbus::ObjectPath(active))
        .uponReplyInvoke([done](const sdbus::Error* error) {
          if (done) done(error ? CDbusConnection::ErrorText(*error) : std::string());
        });
  } catch (const sdbus::Error& caught) {
    m_connection->Kick();
    if (done) done(CDbusConnection::ErrorText(caught));
    return;
  }
  m_connection->Kick();
}

void CNmClient::DeactivateNow(const std::string& active) {
  try {
    // With no results to store, sdbus-c++ makes the call when the temporary is destroyed at the
    // end of this statement. That is still inside the try, and it waits for the reply, for 5
    // seconds at most.
    ProxyFor(kManagerPath).callMethod("DeactivateConnection").onInterface(kManager)
        .withTimeout(std::chrono::seconds(5)).withArguments(sdbus::ObjectPath(active));
  } catch (const sdbus::Error&) {
    // Already gone, or NetworkManager no longer answers: nothing more to do at the end.
  }
}

// An error reply, a timeout, a missing State and a failed send all end alike: gone, kGoneState and
// no devices. A caller waiting for the end thus needs no error branch.
void CNmClient::QueryActive(
    const std::string& active,
    std::function<void(bool gone, std::uint32_t state, const std::vector<std::string>& devices)>
        done) {
  try {
    ProxyFor(active).callMethodAsync("GetAll").onInterface(kProperties).withTimeout(kCallTimeout)
        .withArguments(std::string(kActive))
        .uponReplyInvoke([done](const sdbus::Error* error,
                                std::map<std::string, sdbus::Variant> properties) {
          std::vector<std::string> devices;
          if (error || !properties.count("State") ||
              !properties["State"].containsValueOfType<std::uint32_t>()) {
            done(true, kGoneState, devices);
            return;
          }
          if (properties.count("Devices") &&
              properties["Devices"].containsValueOfType<std::vector<sdbus::ObjectPath>>()) {
            for (const sdbus::ObjectPath& device :
                 properties["Devices"].get<std::vector<sdbus::ObjectPath>>()) {
              devices.push_back(device);
            }
          }
          // `gone` is false for any readable state, even one of going down or down, so the caller
          // has to look at the state too. A missing device list just arrives empty.
          done(false, properties["State"].get<std::uint32_t>(), devices);
        });
  } catch (const sdbus::Error&) {
    m_connection->Kick();
    done(true, kGoneState, {});
    return;
  }
  m_connection->Kick();
}
