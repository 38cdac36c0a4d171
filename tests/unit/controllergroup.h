// CTestGroup: a command group for run controller tests whose command words say what to do
// (succeed, fail now or later, repeat, cancel, queue lines, post a dial notice...), writing what
// it was asked into the SRecord the test owns. The controller under test owns each handler; it
// never touches the network or the file system.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/grouphandler.h"

struct SRecord {
  std::vector<std::string> dispatched;  // "command argument" per Dispatch call
  std::vector<std::string> destroyed;   // group names in destruction order
  std::vector<std::string> abandoned;   // group names told to drop their work
  std::vector<std::string> roles;       // "role:group" per call of a role's member
  int labelTakeovers = 0;
};

// A group whose command words say what to do, so a script can drive the controller through
// every path of the handler contract.
class CTestGroup : public CGroupHandler {
 public:
  CTestGroup(SRecord& record, std::string name) : m_record(record), m_name(std::move(name)) {}
  ~CTestGroup() override { m_record.destroyed.push_back(m_name); }

  int Dispatch(const std::string& command, const std::string& argument) override {
    m_record.dispatched.push_back(command + " " + argument);
    if (command == "ok") {
      m_dialog->PostStep(STEP_NEXT);
    } else if (command == "fail") {
      m_errorText->Set("failed at once");
      return 0;
    } else if (command == "later" || command == "faillater" || command == "showfail") {
      m_failLater = command != "later";
      if (command == "showfail") {
        m_engine->SetRemoteHost(argument);
        m_engine->SetStatusText("Receiving " + argument);
        m_engine->ShowTransfer(10, 100);
      }
      // A cancel destroys the handler before this task runs: the task then does nothing.
      m_dialog->Loop().PostTask([this, alive = std::weak_ptr<bool>(m_alive)] {
        if (!alive.expired()) FinishLater();
      });
    } else if (command == "repeat") {
      m_dialog->PostStep(++m_repeats == 1 ? STEP_REPEAT : STEP_NEXT);
    } else if (command == "neterr") {
      // Its own connection is reset while its command waits on it.
      m_dialog->Loop().PostTask([this, alive = std::weak_ptr<bool>(m_alive)] {
        if (alive.expired()) return;
        m_errorText->Set("Network error OnAsync 10054, The connection is reset by the remote side");
        m_dialog->PostStep(STEP_ERROR);
      });
    } else if (command == "cancel") {
      m_dialog->PostStep(STEP_CANCEL);
      m_dialog->PostStep(STEP_NEXT);  // a late step must not run another command
    } else if (command == "queue") {
      m_engine->QueueBack(argument);
      m_dialog->PostStep(STEP_NEXT);
    } else if (command == "goto") {
      m_engine->FindLabel(argument);
      m_dialog->PostStep(STEP_NEXT);
    } else if (command == "dial") {
      m_dialog->Loop().Post(WM_RAS_DIAL_EVENT, 1, 0);
      m_dialog->PostStep(STEP_NEXT);
    } else if (command == "settle") {
      m_dialog->PostStep(STEP_RAS_SETTLE);
    } else if (command == "label") {
      m_label = argument;
      m_dialog->PostStep(STEP_NEXT);
    }
    return 1;
  }
  void FinishLater() {
    if (m_failLater) {
      m_errorText->Set("failed later");
      m_dialog->PostStep(STEP_ERROR);
    } else {
      m_dialog->PostStep(STEP_NEXT);
    }
  }
  void Abandon() override { m_record.abandoned.push_back(m_name); }
  void OnDialProgress(WPARAM, LPARAM) override { m_record.roles.push_back("dial:" + m_name); }
  void Settle(std::function<void()> settled) override {
    m_record.roles.push_back("settle:" + m_name);
    settled();
  }
  int QueueErrorLabel() override {
    m_record.roles.push_back("label:" + m_name);
    if (m_label.empty() || m_record.labelTakeovers >= 3) return 0;
    ++m_record.labelTakeovers;
    m_engine->QueueFront("sys.goto " + m_label);
    return 1;
  }

 private:
  SRecord& m_record;
  std::string m_name;
  bool m_failLater = false;
  int m_repeats = 0;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
  std::string m_label;
};
