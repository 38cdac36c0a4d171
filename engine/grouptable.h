// The group table: one row per command group, the only place that knows which groups exist. The
// script reader finds a group by its word, the log writer takes its tag, the run controller makes
// its handler and destroys the handlers in the rows' order. Rows are constants; the table owns
// nothing and creates nothing until a factory is called.
//
// A new group plugs in as its folder (groups/NAME/), its handler, and its row in
// groups/grouptable.cc (with the include of its header); neither the reader nor the controller
// changes.
#pragma once

#include <memory>
#include <span>
#include <string_view>

class CGroupHandler;

struct SGroupRow {
  int id;                     // the number NextCommand returns (GROUP_FTP ...)
  const char* word;           // the script word, compared without regard to case
  const char* tag;            // the log tag, "[FTP]"
  int destroyOrder;           // handlers are destroyed at the end of a run in rising order
  // Makes the group's handler; null for a group recognised without a handler in this build.
  std::unique_ptr<CGroupHandler> (*factory)();
};

std::span<const SGroupRow> GroupTable();
// The row of a group id or script word; null when there is none.
const SGroupRow* FindGroup(int id);
const SGroupRow* FindGroupWord(std::string_view word);

// The factory a row names for a handler type.
template <class THandler>
std::unique_ptr<CGroupHandler> MakeGroupHandler() {
  return std::make_unique<THandler>();
}
