#include "groups/dun/dungroup.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "engine/dialog.h"
#include "engine/scriptengine.h"
#include "groups/dun/dialstates.h"
#include "groups/dun/secretagent.h"
#include "groups/net/settingparse.h"
#include "platform/nocase.h"
#include "platform/looptimer.h"
#include "platform/messageloop.h"

namespace {

// Signals kept while an activation's path is not yet known; NetworkManager sends a handful.
constexpr std::size_t kEarlyLimit = 256;

}  // namespace

CDunGroup::CDunGroup() = default;

CDunGroup::~CDunGroup() {
  m_settleTimer.reset();
  m_dialTimer.reset();
  // A dial still running is called off; an established connection stays up.
  if (m_nm && m_dialing) {
    std::string active = m_hRasConn;
    // The path is stored only once the activation is answered, so until then the connection has to
    // be looked up by its name.
    if (active.empty() && m_phase == requesting) {
      std::string ignored;
      active = m_nm->FindActive(m_entryName, ignored);
    }
    if (!active.empty()) m_nm->DeactivateNow(active);
  }
  m_agent.reset();
  m_password.assign(m_password.size(), '\0');  // the login lived in memory only
}

// The timers are made before the bus connection. The settle timer reads m_settle when it fires, so
// a tick belongs to the wait current at that moment.
int CDunGroup::Attach(CErrorText* errorText, CScriptEngine* engine, IOrvexDialog* dialog) {
  CGroupHandler::Attach(errorText, engine, dialog);
  m_settleTimer = std::make_unique<CLoopTimer>(dialog->Loop(), [this] { SettleTick(m_settle); });
  m_dialTimer = std::make_unique<CLoopTimer>(dialog->Loop(), [this] { OnDialSilent(); });
  return LoadRasLibrary();
}

int CDunGroup::LoadRasLibrary() {
  m_nm = CNmClient::Connect(m_dialog->Loop(), m_loadError);
  if (!m_nm) return FailUnloaded();
  m_nm->SetSignalSink([this](const SNmSignal& signal) { OnSignal(signal); });
  m_nm->SetVanishedSink([this] { OnVanished(); });
  return 1;
}

int CDunGroup::FailUnloaded() {
  m_engine->LogFormat(4, false, "NetworkManager cannot be reached on the system bus: %s\r\n",
                      m_loadError.c_str());
  // The old text first, which scripts match; the reason after it, so standard error says it.
  m_errorText->Set("Unable to load Dial Up Networking library RASAPI.DLL: NetworkManager cannot "
                   "be reached on the system bus: " + m_loadError);
  return 0;
}

// Returns 0 with the error text set and the completion not run, or 1 when the command is accepted.
// In that case the completion has either run already or waits in m_done for the dial or the settle
// wait to end.
int CDunGroup::Dispatch(const std::string& command, const std::string& argument,
                        CCompletion done) {
  m_engine->SetTitle(BANNER);
  if (!m_nm) return FailUnloaded();

  if (EqualsNoCase(command, "username")) {
    m_userName = argument;
    done.Next();
    return 1;
  }
  if (EqualsNoCase(command, "password")) {
    m_password = argument;
    done.Next();
    return 1;
  }
  if (EqualsNoCase(command, "connect")) {
    if (argument.empty()) {
      m_errorText->Set("dun.connect requires a connection name");
      return 0;
    }
    m_engine->LogFormat(4, false, "Connect to %s\r\n", argument.c_str());
    m_entryName = argument;
    if (FindActiveConnection(argument)) {
      // A connection made elsewhere is not taken over: a bare disconnect leaves it alone.
      EndWatch();
      m_hRasConn.clear();
      m_engine->LogFormat(4, false, "Connection already established to %s\r\n", argument.c_str());
      done.Next();
      return 1;
    }
    // Both are set before Dial, because the reply to the activation works on them; they are undone
    // when Dial could not start.
    m_dialing = 1;
    m_done = std::move(done);
    if (Dial(argument)) return 1;
    m_done = CCompletion();
    m_dialing = 0;
    return 0;
  }
  if (EqualsNoCase(command, "disconnect")) {
    if (!argument.empty()) {
      m_engine->LogFormat(4, false, "Disconnect from: %s\r\n", argument.c_str());
      // A hit stores the path in m_hRasConn, which HangUpAndSettle then reads. A named disconnect
      // therefore also ends a connection made elsewhere, and a name that is not active still
      // counts as success.
      if (FindActiveConnection(argument)) {
        m_done = std::move(done);
        HangUpAndSettle([this] { m_done.Next(); });
        return 1;
      }
      m_engine->LogFormat(4, false, "Connection: %s not active\r\n", argument.c_str());
    } else if (!m_hRasConn.empty()) {
      m_done = std::move(done);
      HangUpAndSettle([this] {
        m_engine->WriteLog("Disconnected\r\n", 4);
        m_done.Next();
      });
      return 1;
    } else {
      m_engine->WriteLog("No connection to disconnect\r\n", 4);
    }
    done.Next();
    return 1;
  }
  if (EqualsNoCase(command, "setting")) {
    SSetting setting = ParseSetting(argument);
    // Other setting names, or dialretries without a value, are passed over and the command still
    // succeeds.
    if (setting.hasValue && EqualsNoCase(setting.name, "dialretries")) {
      m_dialRetries = DialRetriesValue(setting.value);
    }
    done.Next();
    return 1;
  }
  m_errorText->Format("Invalid DUN command: %s", command.c_str());
  return 0;
}

// A failed listing is logged and then treated like a connection that is not active. m_hRasConn
// changes only on a hit.
int CDunGroup::FindActiveConnection(const std::string& entryName) {
  std::string error;
  std::string active = m_nm->FindActive(entryName, error);
  if (!error.empty()) {
    m_engine->LogFormat(4, false, "Active connections not listed: %s\r\n", error.c_str());
  }
  if (active.empty()) return 0;
  m_hRasConn = active;
  return 1;
}

// Returns 0 only when no profile is found, before anything has been started. Once the activation
// is requested the result is 1, and later failures arrive through OnActivated or a dial event.
int CDunGroup::Dial(const std::string& entryName) {
  m_hRasConn.clear();
  // This must come before the agent is registered, since EndWatch drops m_agent.
  EndWatch();
  std::string error;
  std::string profile = m_nm->FindProfile(entryName, error);
  if (profile.empty()) {
    if (error.empty()) {
      m_engine->LogFormat(4, false, "No NetworkManager connection profile has the id %s\r\n",
                          entryName.c_str());
    } else {
      m_engine->LogFormat(4, false, "Connection profiles not listed: %s\r\n", error.c_str());
    }
    m_errorText->Format("Error attempting to dial: %s", entryName.c_str());
    return 0;
  }
  // Without a user name or password no agent is registered. If registering fails, the dial goes on
  // without it.
  if (!m_userName.empty() || !m_password.empty()) {
    std::string agentError;
    m_agent = CSecretAgent::Register(
        m_nm->Connection(), profile, m_userName, m_password,
        [this] { Report(RASCS_Authenticate); }, agentError);
    if (!m_agent) {
      m_engine->LogFormat(4, false, "No secret agent for %s: %s\r\n", entryName.c_str(),
                          agentError.c_str());
    }
  }
  // The reply below carries this number, so OnActivated can recognise an answer to an older dial.
  std::uint64_t dial = ++m_dial;
  m_phase = requesting;
  // Nothing has been reported yet; a failure at this point is posted with RASCS_OpenPort as its
  // state.
  m_lastState = -1;
  m_failCause.clear();
  m_engine->SetStatusText("Connecting to " + entryName);
  RestartDialTimer();
  m_nm->Activate(profile, [this, dial](const std::string& failure, const std::string& active) {
    OnActivated(dial, failure, active);
  });
  return 1;
}

void CDunGroup::OnActivated(std::uint64_t dial, const std::string& error,
                            const std::string& active) {
  if (dial != m_dial || m_phase != requesting) {
    // The dial was given up before NetworkManager answered: call off what it started.
    if (error.empty() && !active.empty()) m_nm->Deactivate(active, nullptr);
    return;
  }
  if (!error.empty()) {
    // Refused at once: the dial never started, so there is nothing to retry or hang up.
    EndWatch();
    m_dialing = 0;
    m_engine->LogFormat(4, false, "NetworkManager refused to activate %s: %s\r\n",
                        m_entryName.c_str(), error.c_str());
    m_errorText->Format("Error attempting to dial: %s", m_entryName.c_str());
    m_done.Fail();
    return;
  }
  m_hRasConn = active;
  // Signals are still queued while the snapshot is fetched, because the devices that belong to
  // this connection are not known before it arrives.
  m_phase = syncing;
  m_nm->QueryActive(active, [this, dial](bool gone, std::uint32_t state,
                                         const std::vector<std::string>& devices) {
    if (dial != m_dial || m_phase != syncing) return;
    m_devices.clear();
    m_devices.insert(devices.begin(), devices.end());
    m_phase = watching;
    // What came before the snapshot is older than it: replay first, then the snapshot.
    std::vector<SNmSignal> early;
    // The queue is swapped out first: a replayed signal can end the dial, and EndWatch would then
    // clear m_early in the middle of the loop.
    early.swap(m_early);
    for (const SNmSignal& signal : early) OnSignal(signal);
    // The replay may already have connected or failed the dial, and then the older snapshot has
    // nothing to add.
    if (m_phase != watching) return;
    if (gone) {
      Fail(ActiveReasonText(0), 0);
      return;
    }
    Apply(SNmSignal{SNmSignal::active, m_hRasConn, state, 0});
  });
}

// Queues, applies or drops a signal according to the phase. While idle everything is dropped;
// while up only the deactivation of our own connection counts.
void CDunGroup::OnSignal(const SNmSignal& signal) {
  if (m_phase == requesting || m_phase == syncing) {
    if (m_early.size() < kEarlyLimit) m_early.push_back(signal);
    return;
  }
  if (m_phase == watching) {
    Apply(signal);
    return;
  }
  if (m_phase == up && signal.kind == SNmSignal::active && signal.path == m_hRasConn &&
      signal.state == NM_ACTIVE_DEACTIVATED) {
    // The connection this run brought up went down by itself.
    EndWatch();
    m_dialog->Loop().Post(WM_RAS_DIAL_EVENT, static_cast<WPARAM>(RASCS_Disconnected), 0);
  }
}

void CDunGroup::Apply(const SNmSignal& signal) {
  if (m_phase != watching) return;
  switch (signal.kind) {
    case SNmSignal::active:
      if (signal.path != m_hRasConn) return;
      if (signal.state >= NM_ACTIVE_DEACTIVATING) {
        // Going down before it was ever up is the failure; its reason says why.
        if (signal.state == NM_ACTIVE_DEACTIVATED || signal.reason != 0) {
          Fail(ActiveReasonText(signal.reason), signal.reason);
        }
        return;
      }
      Report(DialStateOfActive(signal.state));
      return;
    case SNmSignal::device:
      // Devices outside the snapshot's list belong to other connections and must not move this
      // dial.
      if (m_devices.count(signal.path)) Report(DialStateOfDevice(signal.state));
      return;
    case SNmSignal::vpn:
      if (signal.path == m_hRasConn) Report(DialStateOfVpn(signal.state));
      return;
  }
}

// Posts a state only when it differs from the last one. Device states 40 and 50 both map to
// RASCS_ConnectDevice, so the second neither posts an event nor restarts the timer.
void CDunGroup::Report(int state) {
  if (m_phase == idle || m_phase == up || state == kNoDialState || state == m_lastState) return;
  m_lastState = state;
  m_dialog->Loop().Post(WM_RAS_DIAL_EVENT, static_cast<WPARAM>(state), 0);
  if (state == RASCS_Connected) {
    EndWatch();
    // This has to follow EndWatch, which sets the phase to idle; otherwise a later loss of the
    // connection would go unnoticed.
    m_phase = up;
  } else {
    RestartDialTimer();  // something moved
  }
}

// The limit is on silence, not on the whole dial, as each new state starts it afresh. Zero means
// no limit, and the minimum keeps the value within the timer's unsigned argument.
void CDunGroup::RestartDialTimer() {
  std::uint64_t limitMs = m_engine->NetTimeoutMs();
  if (limitMs == 0) return;
  m_dialTimer->StartOnce(static_cast<unsigned>(std::min<std::uint64_t>(limitMs, UINT_MAX)));
}

void CDunGroup::OnDialSilent() {
  if (m_phase == idle) return;
  char cause[96];
  std::snprintf(cause, sizeof cause, "nothing reported within %d seconds",
                m_engine->NetTimeoutSeconds());
  Fail(cause, 0);
}

// Nothing will report on a dial whose NetworkManager is gone, and a retry would find none: the
// dial fails at once instead of waiting out nettimeout.
void CDunGroup::OnVanished() {
  if (m_phase == idle || !m_dialing) return;
  EndWatch();
  m_dialing = 0;
  m_hRasConn.clear();
  m_engine->LogFormat(4, false, "NetworkManager left the system bus while %s was coming up\r\n",
                      m_entryName.c_str());
  m_errorText->Format("Unable to connect to %s, NetworkManager left the system bus",
                      m_entryName.c_str());
  m_done.Fail();
}

// The event carries only numbers, so the words wait in m_failCause until OnDialProgress logs them.
// m_hRasConn and m_done are left for that method too, which hangs up and then retries or fails the
// command.
void CDunGroup::Fail(const std::string& cause, std::uint32_t reason) {
  m_failCause = cause;
  int state = m_lastState < 0 ? RASCS_OpenPort : m_lastState;
  // The error code is NetworkManager's reason; 0 (unknown) must still read as a failure.
  m_dialog->Loop().Post(WM_RAS_DIAL_EVENT, static_cast<WPARAM>(state),
                        static_cast<LPARAM>(reason != 0 ? reason : 1));
  EndWatch();
}

// Ends the watching, not the command: m_hRasConn, m_dialing and m_done stay as they are and are
// the caller's business. The timer is tested because it exists only after Attach.
void CDunGroup::EndWatch() {
  m_phase = idle;
  if (m_dialTimer) m_dialTimer->Stop();
  m_early.clear();
  m_devices.clear();
  m_agent.reset();
}

// Takes a dial state with its error, 0 meaning progress. An error leads to a hang-up and a retry
// or the final failure, RASCS_Connected completes the command, and other states at most change the
// status text.
void CDunGroup::OnDialProgress(WPARAM state, LPARAM error) {
  if (error == 0 && static_cast<int>(state) == RASCS_Disconnected) {
    m_engine->WriteLog("rasconnstate==RASCS_Disconnected\r\n", 6);
    return;
  }
  // Progress of a dial given up meanwhile (the error label took over) changes nothing.
  if (!m_dialing) return;
  if (error != 0) {
    m_engine->WriteLog("Async RAS error\r\n", 6);
    m_engine->LogFormat(4, false, "NetworkManager could not bring up %s: %s\r\n",
                        m_entryName.c_str(), m_failCause.c_str());
    // The path is empty when the activation was never answered; OnActivated then calls off
    // whatever a late answer brings.
    if (!m_hRasConn.empty()) {
      m_engine->WriteLog("hRasConn!=NULL\r\n", 6);
      m_nm->Deactivate(m_hRasConn, nullptr);
    }
    // The count includes the first dial: with 3, two failures each queue another connect and lower
    // it to 1, and the third failure is final. Values 0 and 1 both mean a single attempt.
    if (m_dialRetries > 1) {
      m_engine->WriteLog("Retrying RAS connection\r\n", 6);
      m_engine->QueueBackLiteral("dun.connect " + m_entryName);
      --m_dialRetries;
      // This attempt's step is the settle wait; the queued connect gets a token of its own.
      m_done = CCompletion();
      m_dialog->PostStep(STEP_RAS_SETTLE);
    } else {
      m_engine->WriteLog("Maximum retries attempted\r\n", 6);
      m_dialing = 0;
      m_errorText->Format("Unable to connect to %s, maximum retries attempted",
                          m_entryName.c_str());
      m_done.Fail();
    }
    return;
  }
  int rasState = static_cast<int>(state);
  if (rasState == RASCS_Connected) {
    m_engine->LogFormat(4, false, "Connection established to: %s\r\n", m_entryName.c_str());
    m_engine->SetStatusText("Connection Established");
    m_dialing = 0;
    m_done.Next();
    return;
  }
  std::string text = DialStatusText(rasState, m_entryName);
  if (!text.empty()) m_engine->SetStatusText(text);
}

void CDunGroup::HangUpAndSettle(std::function<void()> then) {
  EndWatch();  // our own hang-up is no news
  // The copy is needed for the log line, because SettleDone may have cleared m_hRasConn by the
  // time the reply arrives.
  std::string active = m_hRasConn;
  m_nm->Deactivate(active, [this, active](const std::string& error) {
    if (!error.empty()) {
      m_engine->LogFormat(6, false, "Deactivating %s: %s\r\n", active.c_str(), error.c_str());
    }
  });
  Settle(std::move(then));
}

// Waits until the connection is gone and then runs the callback, or runs it before returning when
// there is nothing to wait for. The new number makes replies to an earlier wait stale.
void CDunGroup::Settle(std::function<void()> settled) {
  m_settled = std::move(settled);
  m_settleDeadline = std::chrono::steady_clock::now() + kSettleLimit;
  ++m_settle;
  if (!m_nm || m_hRasConn.empty()) {
    SettleDone();
    return;
  }
  m_settleTimer->StartOnce(kSettleFirstMs);
}

// Asks once for the state and starts the timer again only from the reply, so queries of one wait
// do not pile up.
void CDunGroup::SettleTick(std::uint64_t settle) {
  std::string active = m_hRasConn;
  m_nm->QueryActive(active, [this, settle, active](bool gone, std::uint32_t state,
                                                   const std::vector<std::string>&) {
    if (settle != m_settle || !m_settled) return;
    if (gone || state == NM_ACTIVE_DEACTIVATED) {
      SettleDone();
      return;
    }
    // Reaching the deadline is logged but ends the wait like a success, so the script goes on.
    if (std::chrono::steady_clock::now() >= m_settleDeadline) {
      m_engine->LogFormat(4, false, "The connection %s was not gone after %lld seconds\r\n",
                          active.c_str(), static_cast<long long>(kSettleLimit.count()));
      SettleDone();
      return;
    }
    m_settleTimer->StartOnce(kSettlePollMs);
  });
}

void CDunGroup::SettleDone() {
  m_hRasConn.clear();
  // The callback is moved out before it runs, so that it can start another wait without having its
  // own callback erased here.
  std::function<void()> settled = std::move(m_settled);
  m_settled = nullptr;
  if (settled) settled();
}

void CDunGroup::Abandon() {
  // The dial given up by an error label is called off; a settle wait ends without its step.
  if (m_dialing && m_nm && !m_hRasConn.empty()) m_nm->Deactivate(m_hRasConn, nullptr);
  m_dialing = 0;
  m_done = CCompletion();
  // Makes a pending activation reply stale, and OnActivated then deactivates the connection it
  // names. Raising m_settle below does the same for a pending settle query, whose reply is simply
  // ignored.
  ++m_dial;
  EndWatch();
  ++m_settle;
  m_settled = nullptr;
  if (m_settleTimer) m_settleTimer->Stop();
}
