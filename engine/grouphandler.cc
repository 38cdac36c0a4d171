/*
 * Lets a command be dispatched without a token, by making one that posts through the dialog.
 */
#include "engine/grouphandler.h"

#include "engine/dialog.h"

// The two default forms call each other, so a handler must override at least one or the call never
// ends.
int CGroupHandler::Dispatch(const std::string& command, const std::string& argument) {
  IOrvexDialog* dialog = m_dialog;
  return Dispatch(command, argument,
                  CCompletion::Direct([dialog](int step) { dialog->PostStep(step); }, m_errorText));
}
