// CFakeDialog: a run controller for handler tests that owns a real message loop, resolver and
// stream opener and records the steps a handler posts instead of acting on them; a test may give
// it another opener (fake streams). Tests own it; it never dispatches.
#pragma once

#include <vector>

#include "engine/dialog.h"
#include "platform/hostresolver.h"
#include "platform/messageloop.h"
#include "platform/streamopener.h"

class CFakeDialog : public IOrvexDialog {
 public:
  CMessageLoop& Loop() override { return m_loop; }
  CHostResolver& Resolver() override { return m_resolver; }
  IStreamOpener& Opener() override { return m_opener ? *m_opener : m_tcp; }
  void PostStep(int step) override { m_steps.push_back(step); }
  bool IsAutomation() const override { return false; }

  CMessageLoop m_loop;
  CHostResolver m_resolver{m_loop};
  CStreamOpener m_tcp{m_loop};
  IStreamOpener* m_opener = nullptr;  // when set, streams come from here
  std::vector<int> m_steps;
};
