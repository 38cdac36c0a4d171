#include "app/handlerfactory.h"

#include "engine/limits.h"

// One include and one case per group handler.

std::unique_ptr<CGroupHandler> CreateGroupHandler(int group) {
  switch (group) {
    default:
      return nullptr;
  }
}
