// CFakeDialog: a run controller for handler tests that owns a real message loop and resolver and
// records the steps a handler posts instead of acting on them. Tests own it; it never dispatches.
#pragma once

#include <vector>

#include "engine/dialog.h"
#include "platform/hostresolver.h"
#include "platform/messageloop.h"

class CFakeDialog : public IOrvexDialog {
 public:
  CMessageLoop& Loop() override { return m_loop; }
  CHostResolver& Resolver() override { return m_resolver; }
  void PostStep(int step) override { m_steps.push_back(step); }
  bool IsAutomation() const override { return false; }

  CMessageLoop m_loop;
  CHostResolver m_resolver{m_loop};
  std::vector<int> m_steps;
};
