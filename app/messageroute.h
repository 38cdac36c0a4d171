// RouteMessage: the run controller's one routing decision. Only what the run is stepped by reaches
// the controller as a message: the script steps, and the host-lookup and socket notifications,
// which belong to the current group when it is a network group. Timers, watched descriptors,
// signals and tasks reach their owners directly through their own callbacks and never come here.
// A pure function: it owns nothing and calls nobody.
#pragma once

#include "engine/grouphandler.h"
#include "platform/messages.h"

enum class ERoute {
  step,          // WM_SCRIPT_STEP: the controller's own
  network,       // a lookup or socket notification for `network`
  networkError,  // such a notification carrying an error: the step fails, whoever is current
  dialProgress,  // the dial-up group's progress, whichever group is current
  drop,          // nobody's: a notification no current network group waits for, or unknown
};

struct SRoute {
  ERoute route = ERoute::drop;
  INetworkGroup* network = nullptr;
};

SRoute RouteMessage(const SMessage& message, CGroupHandler* current);
