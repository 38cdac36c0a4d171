// CDisplay: the progress window's fields as plain texts (hosts, status, counter, rate, time
// left, bar and percentage, title), guarded by a lock because the mail worker updates them too.
// The engine writes it; a view (the terminal panel) is told of each change, or once for a batch
// of changes, and redraws. It never draws anything itself.
#pragma once

#include <mutex>
#include <string>

struct SDisplayFields {
  std::string localHost;
  std::string remoteHost;
  std::string status;
  std::string counter;
  std::string rate;
  std::string timeLeft;
  // The same three texts without the throttle above, renewed about once a second and at the
  // start and end of a transfer, whatever the size of the reads: what a terminal panel shows.
  std::string liveCounter;
  std::string liveRate;
  std::string liveTimeLeft;
  std::string percentText;
  int progress = 0;             // 0 to 100
  bool progressHidden = true;   // the bar (the percent text follows it when shown)
  bool countersHidden = false;  // counter and rate
  std::string title = "Orvex v0.9g";
  bool hidden = false;  // sys.hide: nothing is shown for the rest of the run
  bool frozen = false;  // a question is open; the view does not draw
  bool aside = false;   // a program shares the terminal; the view takes itself off until it ends

  struct SModes {
    bool hidden = false;
    bool frozen = false;
    bool aside = false;
  };
};

class IDisplayView {
 public:
  virtual ~IDisplayView() = default;
  // Called after each change, with the lock released; may be called from any thread.
  virtual void OnDisplayChanged() = 0;
  // A transfer's figures are about to be cleared: a view that draws at its own pace takes its
  // last frame now. Same calling rules.
  virtual void OnTransferEnding() {}
};

class CDisplay {
 public:
  template <class F>
  void Update(F&& change) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      change(m_fields);
      if (m_batchDepth > 0) {
        m_changedInBatch = true;
        return;
      }
    }
    Notify();
  }
  // The changes made while a batch is open reach the view once, when the outermost batch
  // closes, so that a view never draws a half-updated window (a bar without its percentage).
  class CBatch {
   public:
    explicit CBatch(CDisplay& display) : m_display(display) {
      std::lock_guard<std::mutex> lock(m_display.m_mutex);
      ++m_display.m_batchDepth;
    }
    ~CBatch() {
      bool notify = false;
      {
        std::lock_guard<std::mutex> lock(m_display.m_mutex);
        if (--m_display.m_batchDepth == 0) {
          notify = m_display.m_changedInBatch;
          m_display.m_changedInBatch = false;
        }
      }
      if (notify) m_display.Notify();
    }
    CBatch(const CBatch&) = delete;
    CBatch& operator=(const CBatch&) = delete;

   private:
    CDisplay& m_display;
  };
  SDisplayFields Snapshot() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fields;
  }
  // The three modes alone, without copying the texts.
  SDisplayFields::SModes Modes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return {m_fields.hidden, m_fields.frozen, m_fields.aside};
  }
  void SetView(IDisplayView* view) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_view = view;
  }
  bool IsMinimised() const { return false; }  // a terminal panel is never minimised
  void TransferEnding() {
    IDisplayView* view;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      view = m_view;
    }
    if (view) view->OnTransferEnding();
  }

 private:
  void Notify() {
    IDisplayView* view;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      view = m_view;
    }
    if (view) view->OnDisplayChanged();
  }
  mutable std::mutex m_mutex;
  SDisplayFields m_fields;
  IDisplayView* m_view = nullptr;
  int m_batchDepth = 0;
  bool m_changedInBatch = false;
};
