// The group table: one row per command group, the only place that knows which groups exist and
// what each one is. The script reader finds a group by its word, the log writer takes its tag and
// masks the secrets its row names, the automation server serves its method, the run controller
// makes its handler, gives it its roles and destroys the handlers in the rows' order. Rows are
// constants; the table owns nothing and creates nothing until a factory is called.
//
// A new group plugs in as its folder (groups/NAME/), its handler, and its row in
// groups/grouptable.cc (with the include of its header); neither the reader, the log, the
// automation server nor the controller changes.
#pragma once

#include <memory>
#include <span>
#include <string_view>

class CGroupHandler;

// Which part of a command's argument is a secret, which the log and every text masks.
enum class ESecretPart {
  argument,        // the whole argument: ftp.password hunter2
  afterLoginVerb,  // the text after a PASS or ACCT at its start: ftp.quote PASS hunter2
  // The argument of the word, numbered after its stem, whose variable token a password line
  // uses: cl1..cl5 give %1%..%5%, default1..default3 give %PROMPT1%..%PROMPT3%.
  commandLineToken,
  promptToken,
  settingValue,  // the value of the setting `name`: smtp.setting password=hunter2
};

struct SSecretCommand {
  const char* command;  // the command word, or the stem of a numbered one
  ESecretPart part;
  const char* name = nullptr;  // settingValue: the setting whose value is the secret
};

// What the run controller asks of one group's handler, at most one row each.
enum EGroupRole : unsigned {
  kRoleNone = 0,
  kRoleErrorLabel = 1,    // asked to queue the error label when a step fails (QueueErrorLabel)
  kRoleDialProgress = 2,  // hears dial progress whichever group is current (OnDialProgress)
  kRoleSettle = 4,        // waits at STEP_RAS_SETTLE until its connection is gone (Settle)
  // Holds the values of the script's tokens: the reader hands it the command-line values
  // ("WORD.cl1 value") and wraps a line that uses a token in "WORD.expand1 " / "WORD.expandcl1 ".
  kRoleValues = 8,
};

struct SGroupRow {
  int id;                     // the number NextCommand returns (GROUP_FTP ...)
  const char* word;           // the script word, compared without regard to case
  const char* tag;            // the log tag, "[FTP]"
  int destroyOrder;           // handlers are destroyed at the end of a run in rising order
  // Makes the group's handler; null for a group recognised without a handler in this build.
  std::unique_ptr<CGroupHandler> (*factory)();
  const char* method = nullptr;  // its automation method on the bus; null: not served there
  // Its arguments go to a server, so a line break in one could start a second protocol line.
  bool argumentToServer = false;
  std::span<const SSecretCommand> secrets = {};
  // The commands whose end is a transfer, each one a JSON line and part of the group's metrics.
  std::span<const char* const> transfers = {};
  unsigned roles = kRoleNone;  // EGroupRole bits
};

std::span<const SGroupRow> GroupTable();
// The row of a group id or script word; null when there is none.
const SGroupRow* FindGroup(int id);
const SGroupRow* FindGroupWord(std::string_view word);
// The row that holds `role`; null when none does.
const SGroupRow* FindGroupRole(EGroupRole role);
// True when `command` of the group is one of its row's transfers.
bool IsGroupTransfer(int id, std::string_view command);

// The factory a row names for a handler type.
template <class THandler>
std::unique_ptr<CGroupHandler> MakeGroupHandler() {
  return std::make_unique<THandler>();
}
