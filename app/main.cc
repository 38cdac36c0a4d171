// The orvex program: information switches, the automation switch, the script chooser, and the
// script run on the message loop with the progress panel on standard error.
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <memory>
#include <string>

#include "app/activationfile.h"
#include "app/automationserver.h"
#include "app/handlerfactory.h"
#include "app/orvexdlg.h"
#include "app/scriptchooser.h"
#include "app/signalwatch.h"
#include "app/startup.h"
#include "app/terminalpanel.h"
#include "app/terminalsignals.h"
#include "platform/terminaltext.h"

namespace {

// The automation server: no script, no log, no panel; commands come from bus calls until the
// client leaves.
int ServeAutomation() {
  COrvexDlg dialog(CreateGroupHandler, nullptr);
  dialog.WatchSignals();
  // Values handed over in the environment are secrets here too: a caller may pass one on.
  std::string environmentValues[5];
  EnvironmentValues(environmentValues);
  for (const std::string& value : environmentValues) dialog.Engine().AddSecret(value);
  CAutomationServer server(dialog);
  std::string error;
  if (!server.Start(error)) {
    std::string line = "Error: " + error + "\n";
    std::fputs(line.c_str(), stderr);
    return 700;
  }
  dialog.StartAutomation();
  return dialog.Run();
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that has gone away (orvex job.orx 2>&1 | head -1) must not end the run before its
  // exit code and the log's end lines: writes then fail with EPIPE instead.
  std::signal(SIGPIPE, SIG_IGN);
  if (argc == 2) {
    std::string only = argv[1];
    if (only == "--help" || only == "-h") {
      std::fputs(UsageText().c_str(), stdout);
      return 0;
    }
    if (only == "--version") {
      std::puts(BANNER);
      return 0;
    }
    if (IsAutomationSwitch(only)) return ServeAutomation();
  }
  // Lets a client's first call start the server; a failure changes nothing for this run.
  WriteActivationFile();

  CTerminalPanel* panelPointer = nullptr;
  COrvexDlg dialog(CreateGroupHandler, [&panelPointer](const std::string& text) {
    // A text may hold a name a server listed; on a terminal it must not act as a command.
    std::string line = "Error: " + (::isatty(STDERR_FILENO) ? PrintableText(text) : text) + "\n";
    if (panelPointer) panelPointer->Clear();  // the error line takes the panel's place
    ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
  });
  CTerminalPanel panel(dialog.Engine().Display(), STDERR_FILENO);
  panelPointer = &panel;
  panel.StartPacing(dialog.Loop(), [&dialog] { dialog.Engine().TickTransferDisplay(); });
  dialog.WatchSignals();
  std::unique_ptr<CTerminalSignals> terminalSignals;
  if (panel.Active()) {
    terminalSignals = std::make_unique<CTerminalSignals>(dialog.Loop(), [&panel](int number) {
      if (number == SIGWINCH) {
        panel.OnResize();
      } else if (number == SIGCONT) {
        panel.OnContinue();
      } else if (number == SIGTSTP) {
        // Ctrl-Z: the panel gives its place to the shell's lines before the process stops.
        panel.OnSuspend();
        ::kill(::getpid(), SIGSTOP);
      }
    });
  }

  std::string tail = CommandLineTail(argc, argv);
  // Values (passwords among them) must not sit in the process list for the whole run.
  HideCommandLineValues(argc, argv, CScriptEngine::CommandLineValues(tail));
  std::string environmentValues[5];
  EnvironmentValues(environmentValues);
  dialog.Engine().SetEnvironmentValues(environmentValues);
  if (tail.empty()) {
    SScriptChoice choice = ChooseScript(dialog.SignalFd());
    switch (choice.result) {
      case SScriptChoice::EResult::kChosen:
        dialog.StartChosenScript(choice.path);
        break;
      case SScriptChoice::EResult::kNoTerminal:
        // From cron or a pipe nobody can choose: say so, and fail rather than look cancelled.
        std::fputs("Error: no script given, and no terminal to choose one on\n", stderr);
        return 700;
      default:  // dismissed or cancelled: 701, with nothing logged since no script was opened
        dialog.StartScript(std::string());
        break;
    }
  } else {
    dialog.StartScript(tail);
  }
  int code = dialog.Run();
  panel.Close();
  return code;
}
