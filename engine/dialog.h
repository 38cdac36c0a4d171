// IOrvexDialog: what a group handler may ask of the run controller that created it: the message
// loop (timers, watched descriptors, tasks), the stream opener every connection comes from,
// posting the next step, the shared host resolver and whether the program serves automation.
// Handlers never call the controller otherwise.
#pragma once

class CMessageLoop;
class CHostResolver;
class IStreamOpener;

class IOrvexDialog {
 public:
  virtual ~IOrvexDialog() = default;
  virtual CMessageLoop& Loop() = 0;
  virtual CHostResolver& Resolver() = 0;
  // Where every stream and listener a handler uses is made (platform/streamopener.h).
  virtual IStreamOpener& Opener() = 0;
  // Posts WM_SCRIPT_STEP with the step code; every dispatch leads to exactly one posted step.
  virtual void PostStep(int step) = 0;
  virtual bool IsAutomation() const = 0;
};
