// CDunGroup: the dun command group: bringing NetworkManager connection profiles up and down by
// id, with retries, a user name and password handed over only through a secret agent, and the
// dial progress on the status line. The run controller owns it; it owns its system-bus client,
// the agent and its settle timer. It never blocks the loop: NetworkManager's state changes come
// back as posted dial-progress messages, and a hang-up settles on a bounded timer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/grouphandler.h"
#include "groups/dun/nmclient.h"

class CLoopTimer;
class CSecretAgent;

class CDunGroup : public CGroupHandler {
 public:
  CDunGroup();
  ~CDunGroup() override;

  // The hand-over, then LoadRasLibrary: fails when NetworkManager cannot be reached.
  int Attach(CErrorText* errorText, CScriptEngine* engine, IOrvexDialog* dialog) override;
  int Dispatch(const std::string& command, const std::string& argument,
               CCompletion done) override;
  void OnDialProgress(WPARAM state, LPARAM error) override;
  // STEP_RAS_SETTLE: waits until the hung-up connection is gone (bounded), then `settled`.
  void Settle(std::function<void()> settled) override;
  void Abandon() override;

  // 1 when the system bus and NetworkManager on it answer, else 0 with the error text written
  // and the D-Bus error logged.
  int LoadRasLibrary();

  static constexpr unsigned kSettleFirstMs = 100;
  static constexpr unsigned kSettlePollMs = 50;
  static constexpr std::chrono::seconds kSettleLimit{30};

 private:
  // requesting: ActivateConnection sent; syncing: its state asked for; watching: following its
  // progress; up: established, only its going down is traced.
  enum EPhase { idle, requesting, syncing, watching, up };

  int FailUnloaded();
  int FindActiveConnection(const std::string& entryName);
  int Dial(const std::string& entryName);
  void HangUpAndSettle(std::function<void()> then);
  void OnActivated(std::uint64_t dial, const std::string& error, const std::string& active);
  void OnSignal(const SNmSignal& signal);
  void Apply(const SNmSignal& signal);
  void Report(int state);
  void Fail(const std::string& cause, std::uint32_t reason);
  void OnDialSilent();
  void OnVanished();
  void RestartDialTimer();
  void EndWatch();
  void SettleTick(std::uint64_t settle);
  void SettleDone();

  // Declared first so that it goes last: the agent and the timer use its connection.
  std::unique_ptr<CNmClient> m_nm;
  std::string m_loadError;  // the D-Bus error of a failed load, repeated by later commands

  std::string m_hRasConn;  // active connection path, "" when none
  std::string m_userName;
  std::string m_password;
  std::string m_entryName;
  int m_dialRetries = 3;
  int m_dialing = 0;

  // The activation being followed.
  EPhase m_phase = idle;
  std::uint64_t m_dial = 0;  // numbers each dial so late replies of an older one are dropped
  std::vector<SNmSignal> m_early;  // signals that came before the active connection was known
  std::set<std::string> m_devices;
  int m_lastState = -1;
  std::string m_failCause;
  std::unique_ptr<CSecretAgent> m_agent;
  // nettimeout: a dial on which NetworkManager reports nothing that long is a failed attempt.
  std::unique_ptr<CLoopTimer> m_dialTimer;

  CCompletion m_done;  // the command at work (connect, disconnect)

  // The settle wait.
  std::unique_ptr<CLoopTimer> m_settleTimer;
  std::function<void()> m_settled;
  std::chrono::steady_clock::time_point m_settleDeadline;
  std::uint64_t m_settle = 0;
};
