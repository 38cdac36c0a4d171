#include "app/automationserver.h"

#include <unistd.h>

#include <utility>

#include "app/automationtext.h"
#include "app/orvexdlg.h"
#include "engine/grouptable.h"

namespace {

constexpr char kBusName[] = "org.freedesktop.DBus";
constexpr char kBusPath[] = "/org/freedesktop/DBus";
constexpr char kErrorInUse[] = "Orvex.Application.Error.InUse";
constexpr char kErrorBusy[] = "Orvex.Application.Error.Busy";
constexpr char kErrorAccess[] = "org.freedesktop.DBus.Error.AccessDenied";

}  // namespace

CAutomationServer::CAutomationServer(COrvexDlg& dialog) : m_dialog(dialog) {}

// The watch goes first so that no later step calls into a server being torn down. The reply, the
// match and the object follow while m_bus still exists. The dialog must outlive the server, since
// it is held by reference.
CAutomationServer::~CAutomationServer() {
  m_dialog.SetAutomationWatch(nullptr);
  m_pending.reset();
  m_ownerWatch.reset();
  m_object.reset();
}

bool CAutomationServer::Start(std::string& error) {
  m_bus = CDbusConnection::Open(m_dialog.Loop(), CDbusConnection::EBus::session, error);
  if (!m_bus) return false;
  try {
    m_object = sdbus::createObject(m_bus->Bus(), kAutomationPath);
    for (const SGroupRow& row : GroupTable()) {
      if (!row.method) continue;
      int group = row.id;
      m_object->registerMethod(row.method)
          .onInterface(kAutomationInterface)
          .withInputParamNames("command", "argument")
          .withOutputParamNames("ok")
          .implementedAs([this, group](sdbus::Result<bool>&& result, const std::string& command,
                                       const std::string& argument) {
            OnCommand(group, std::move(result), command, argument);
          });
    }
    m_object->registerMethod("GetLastError")
        .onInterface(kAutomationInterface)
        .withOutputParamNames("text")
        .implementedAs([this]() { return OnGetLastError(); });
    m_object->registerMethod("Release")
        .onInterface(kAutomationInterface)
        .implementedAs([this]() { OnRelease(); });
    m_object->finishRegistration();
    // The name last: a call that activated this server finds the object in place.
    m_bus->Bus().requestName(kAutomationName);
  } catch (const sdbus::Error& failure) {
    error = "Unable to serve " + std::string(kAutomationName) + " on the session bus: " +
            CDbusConnection::ErrorText(failure);
    m_object.reset();
    return false;
  }
  m_dialog.SetAutomationWatch([this] { OnStepDone(); });
  // A session bus that goes away takes the client with it: nobody could call or be answered.
  m_bus->OnLost([this] {
    m_pending.reset();
    End();
  });
  m_bus->Kick();
  return true;
}

// Works only while a method call of m_object is being handled, as the sender is read from that
// message. The user id is checked once, for the first caller; afterwards the sender's bus name
// alone decides.
void CAutomationServer::Admit() {
  const sdbus::Message* call = m_object->getCurrentlyProcessedMessage();
  std::string sender = call ? call->getSender() : std::string();
  if (!m_owner.empty()) {
    if (sender != m_owner) {
      throw sdbus::Error(kErrorInUse, std::string(kAutomationName) + " serves another client");
    }
    return;
  }
  // This value belongs to no user, so a missing message or unreadable credentials end in the
  // refusal below.
  uid_t uid = static_cast<uid_t>(-1);
  try {
    if (call) uid = call->getCredsUid();
  } catch (const sdbus::Error&) {
    uid = static_cast<uid_t>(-1);  // unknown callers are refused like strangers
  }
  if (uid != ::getuid()) {
    throw sdbus::Error(kErrorAccess, std::string(kAutomationName) + " serves its own user only");
  }
  // Set before WatchOwner, which builds both its match rule and its query from this name.
  m_owner = sender;
  WatchOwner();
}

void CAutomationServer::WatchOwner() {
  std::string rule = std::string("type='signal',sender='") + kBusName + "',path='" + kBusPath +
                     "',interface='" + kBusName + "',member='NameOwnerChanged',arg0='" +
                     m_owner + "'";
  // The match is installed before the question is asked: in the other order, a client leaving
  // between the two would go unnoticed. If both report the departure, End ignores the second.
  m_ownerWatch = m_bus->Bus().addMatch(rule, [this](sdbus::Message& signal) {
    std::string name, oldOwner, newOwner;
    try {
      signal >> name >> oldOwner >> newOwner;
    } catch (const sdbus::Error&) {
      return;
    }
    if (name == m_owner && newOwner.empty()) End();
  });
  // The owner may have left before the match was in place: ask once.
  bool present = true;
  try {
    auto bus = sdbus::createProxy(m_bus->Bus(), kBusName, kBusPath);
    bus->callMethod("NameHasOwner").onInterface(kBusName).withArguments(m_owner).storeResultsTo(
        present);
  } catch (const sdbus::Error&) {
    present = true;  // the signal still tells
  }
  if (!present) End();
}

void CAutomationServer::OnCommand(int group, sdbus::Result<bool>&& result,
                                  const std::string& command, const std::string& argument) {
  // The refusal is caught and sent through `result`, which carries this call's reply.
  try {
    Admit();
  } catch (const sdbus::Error& refusal) {
    result.returnError(refusal);
    return;
  }
  if (m_ending) {
    result.returnResults(false);
    return;
  }
  // There is room for one waiting reply, so a second call is refused instead of queued.
  if (m_pending) {
    result.returnError(sdbus::Error(kErrorBusy, "The previous call has not finished"));
    return;
  }
  std::string line, error;
  if (!MakeAutomationLine(group, command, argument, line, error)) {
    // Left in the engine's error text, where the client's next GetLastError reads it.
    m_dialog.Engine().m_errorText.Set(error);
    result.returnResults(false);
    return;
  }
  if (!m_dialog.BeginAutomationCall(line)) {
    result.returnResults(false);
    return;
  }
  // Kept only once the dialog has accepted the line; from here OnStepDone or End gives the answer.
  m_pending.emplace(std::move(result));
}

std::string CAutomationServer::OnGetLastError() {
  Admit();
  // An error text may echo a password (a server quoting the request): masked as the log is.
  CScriptEngine& engine = m_dialog.Engine();
  return BusText(engine.MaskSecrets(engine.m_errorText.Text()));
}

void CAutomationServer::OnRelease() {
  // A Release that is the very first call makes its sender the owner and then ends the server.
  Admit();
  End();
}

void CAutomationServer::OnStepDone() {
  if (m_pending && m_dialog.AutomationCallDone()) {
    Answer(m_dialog.EndAutomationCall());
  }
  // A cancel before any client came leaves the server refusing every call; a second one,
  // still without a client, ends it.
  if (m_dialog.m_cancels > 1 && m_owner.empty()) {
    // Set here directly, so that a later End returns early and cannot post a second exit with code
    // 0.
    m_ending = true;
    m_dialog.EndAutomation(701);
  }
}

void CAutomationServer::Answer(bool ok) {
  std::optional<sdbus::Result<bool>> pending = std::move(m_pending);
  // A moved-from optional still holds a value; without the reset m_pending would go on looking
  // like a waiting call.
  m_pending.reset();
  try {
    pending->returnResults(ok);
  } catch (const sdbus::Error&) {
    // The client is gone; its leaving ends the server.
  }
  m_bus->Kick();
}

void CAutomationServer::End() {
  // Several events can arrive for one departure, such as Release and then the name's loss; only
  // the first acts.
  if (m_ending) return;
  m_ending = true;
  if (m_pending) Answer(false);
  // Out of the bus callback: the handlers go, in the exit order, from the loop's own dispatch.
  m_dialog.Loop().PostTask([this] { m_dialog.EndAutomation(0); });
}
