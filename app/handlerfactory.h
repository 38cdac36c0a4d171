// CreateGroupHandler: makes the handler object of a command group, or null when the group has
// no handler in this build, as its row in the group table says. The caller owns the result;
// nothing is attached here.
#pragma once

#include <memory>

#include "engine/grouphandler.h"

std::unique_ptr<CGroupHandler> CreateGroupHandler(int group);
