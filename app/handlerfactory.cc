/*
 * Runs the factory in the group's table row; an unknown group or a missing factory gives null.
 */
#include "app/handlerfactory.h"

#include "engine/grouptable.h"

std::unique_ptr<CGroupHandler> CreateGroupHandler(int group) {
  const SGroupRow* row = FindGroup(group);
  return row && row->factory ? row->factory() : nullptr;
}
