/*
 * Sorts a message by its number, and a lookup or socket notification further by its error and the
 * current handler.
 */
#include "app/messageroute.h"

SRoute RouteMessage(const SMessage& message, CGroupHandler* current) {
  switch (message.message) {
    case WM_SCRIPT_STEP:
      return {ERoute::step, nullptr};
    case WM_RAS_DIAL_EVENT:
      return {ERoute::dialProgress, nullptr};
    case WM_HOST_LOOKUP_DONE:
    case WM_SOCKET_EVENT: {
      INetworkGroup* network = current ? current->Network() : nullptr;
      // Tested before the missing-group case, so an error counts even with no handler current.
      if (HIWORD(message.lParam) != 0 && !(network && network->TakesErrors())) {
        return {ERoute::networkError, nullptr};
      }
      if (!network) return {ERoute::drop, nullptr};
      return {ERoute::network, network};
    }
    default:
      return {ERoute::drop, nullptr};
  }
}
