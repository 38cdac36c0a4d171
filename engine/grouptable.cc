#include "engine/grouptable.h"

#include "platform/nocase.h"

const SGroupRow* FindGroup(int id) {
  // Taken by reference, so the address returned is that of the table's own row, not of a loop
  // copy.
  for (const SGroupRow& row : GroupTable()) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

const SGroupRow* FindGroupWord(std::string_view word) {
  for (const SGroupRow& row : GroupTable()) {
    if (EqualsNoCase(row.word, word)) return &row;
  }
  return nullptr;
}

const SGroupRow* FindGroupRole(EGroupRole role) {
  for (const SGroupRow& row : GroupTable()) {
    if (row.roles & role) return &row;
  }
  return nullptr;
}

bool IsGroupTransfer(int id, std::string_view command) {
  const SGroupRow* row = FindGroup(id);
  if (!row) return false;
  for (const char* transfer : row->transfers) {
    if (EqualsNoCase(transfer, command)) return true;
  }
  return false;
}
