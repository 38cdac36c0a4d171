#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "engine/display.h"
#include "engine/transfermeter.h"

namespace {

// A meter over its own display with a clock the test sets.
struct CMeterFixture {
  std::time_t now = 1000;
  CDisplay display;
  CTransferMeter meter{display, [this] { return now; }};
  SDisplayFields Fields() const { return display.Snapshot(); }
};

TEST(TransferMeter, CounterAndRateTexts) {
  struct SCase {
    std::uint64_t done, total;
    const char* text;
  } counters[] = {{500, 2000, "500/2000"},
                  {2000000, 3000000, "1953/2929 kb"},
                  {1500000, 0, "1464 kb"},
                  {1000000, 0, "1000000"},
                  {1000001, 0, "976 kb"},
                  {6000000000ull, 0, "5859375 kb"}};
  for (const SCase& c : counters) {
    EXPECT_EQ(CTransferMeter::CounterText(c.done, c.total), c.text);
  }
  struct SRate {
    std::uint64_t rate;
    const char* text;
  } rates[] = {{1024, "1024 bps"}, {1025, "1.0 kbps"}, {12700, "12.4 kbps"}, {12286, "11.9 kbps"},
               {0, "0 bps"}};
  for (const SRate& r : rates) EXPECT_EQ(CTransferMeter::RateText(r.rate), r.text);
}

TEST(TransferMeter, ATickRenewsAStalledTransfersRateAndTimeLeftOnly) {
  CMeterFixture f;
  f.meter.Tick();  // nothing under way: nothing shown
  EXPECT_EQ(f.Fields().liveRate, "");
  f.meter.ShowTransfer(0, 8000);
  f.now += 1;
  f.meter.ShowTransfer(4000, 8000);
  EXPECT_EQ(f.Fields().liveRate, "3.9 kbps");
  f.meter.Tick();  // the same second: unchanged
  EXPECT_EQ(f.Fields().liveRate, "3.9 kbps");
  const char* const expected[][2] = {{"1.9 kbps", ":02"}, {"1.3 kbps", ":03"}, {"1000 bps", ":04"}};
  for (const auto& [rate, left] : expected) {
    f.now += 1;
    f.meter.Tick();
    EXPECT_EQ(f.Fields().liveRate, rate);
    EXPECT_EQ(f.Fields().liveTimeLeft, left);
    EXPECT_EQ(f.Fields().liveCounter, "4000/8000");
  }
  f.meter.ResetTransferDisplay();
  f.now += 1;
  f.meter.Tick();
  EXPECT_EQ(f.Fields().liveRate, "");
}

TEST(TransferMeter, CounterChangesAtMostOncePerSecond) {
  CMeterFixture f;
  f.meter.ShowTransfer(0, 2000);
  f.meter.ShowTransfer(100, 2000);
  EXPECT_EQ(f.Fields().counter, "");
  f.now += 1;
  f.meter.ShowTransfer(500, 2000);
  EXPECT_EQ(f.Fields().counter, "500/2000");
  f.meter.ShowTransfer(600, 2000);
  EXPECT_EQ(f.Fields().counter, "500/2000");
}

TEST(TransferMeter, RateTextIsThrottledBySpeed) {
  struct SCase {
    std::uint64_t bytesPerSecond;
    int showsOnCall;
    const char* text;
  } cases[] = {{10240, 6, "10.0 kbps"}, {500, 2, "500 bps"}, {102400, 51, "100.0 kbps"}};
  for (const SCase& c : cases) {
    CMeterFixture f;
    f.meter.ShowTransfer(0, 0);
    f.now += 1;
    for (int call = 1; call <= c.showsOnCall; ++call) {
      f.meter.ShowTransfer(c.bytesPerSecond, 0);
      EXPECT_EQ(f.Fields().rate, call < c.showsOnCall ? "" : c.text) << call;
    }
  }
}

TEST(TransferMeter, TimeLeftTexts) {
  struct SCase {
    std::uint64_t left;
    const char* text;
  } cases[] = {{59, ":59"}, {61, "1:01"}, {3725, "1:02:05"}, {3630, "1:00:30"}};
  for (const SCase& c : cases) {
    CMeterFixture f;
    f.meter.ShowTransfer(0, 0);
    f.now += 1;
    // A rate of 1000 bytes a second, so the time-left texts show at once.
    f.meter.ShowTransfer(1000, 1000 + c.left * 1000);
    f.meter.ShowTransfer(1000, 1000 + c.left * 1000);
    EXPECT_EQ(f.Fields().timeLeft, c.text) << c.left;
  }
}

TEST(TransferMeter, PercentReaches100OnAFastLargeTransfer) {
  CMeterFixture f;
  const std::uint64_t total = 100ull * 1000 * 1000;
  f.meter.ResetTransferDisplay();
  EXPECT_TRUE(f.Fields().progressHidden);
  f.meter.ShowTransfer(0, total);
  int shown = 0;
  for (std::uint64_t done = 65536; done <= total; done += 65536) {
    f.meter.ShowTransfer(done, total);
    shown = f.Fields().progress;
  }
  f.meter.ShowTransfer(total, total);
  EXPECT_FALSE(f.Fields().progressHidden);
  EXPECT_EQ(f.Fields().progress, 100);
  EXPECT_EQ(f.Fields().percentText, "100%");
  EXPECT_GE(shown, 99);
  f.meter.ResetTransferDisplay();
  EXPECT_TRUE(f.Fields().progressHidden);
  EXPECT_EQ(f.Fields().percentText, "");
}

TEST(TransferMeter, ShowPercentReturnsOnlyChanges) {
  CMeterFixture f;
  EXPECT_EQ(f.meter.ShowPercent(1, 2), 50);
  EXPECT_EQ(f.meter.ShowPercent(1, 2), 0);
  EXPECT_EQ(f.meter.ShowPercent(0, 2), 0);
  EXPECT_EQ(f.Fields().percentText, "");
  EXPECT_EQ(f.meter.ShowPercent(5ull << 40, 10ull << 40), 50);
  // A file that grew past the size its server announced.
  EXPECT_EQ(f.meter.ShowPercent(3000, 2000), 150);
  EXPECT_EQ(f.Fields().percentText, "150%");
  EXPECT_EQ(f.Fields().progress, 100);
}

// Counts the redraws a view is asked for and keeps what it would have drawn.
struct CRecordingView : IDisplayView {
  explicit CRecordingView(CDisplay& shown) : display(shown) { display.SetView(this); }
  ~CRecordingView() override { display.SetView(nullptr); }
  void OnDisplayChanged() override {
    ++redraws;
    last = display.Snapshot();
  }
  CDisplay& display;
  int redraws = 0;
  SDisplayFields last;
};

TEST(TransferMeter, EachOperationReachesTheViewOnceAndWhole) {
  CMeterFixture f;
  CRecordingView view(f.display);
  f.meter.ShowTransfer(0, 5000);
  f.now += 1;
  view.redraws = 0;
  // Counter, time left, bar and percentage all change in this one call.
  f.meter.ShowTransfer(1000, 5000);
  EXPECT_EQ(view.redraws, 1);
  EXPECT_EQ(view.last.counter, "1000/5000");
  EXPECT_EQ(view.last.timeLeft, ":04");
  EXPECT_FALSE(view.last.progressHidden);
  EXPECT_EQ(view.last.percentText, "20%");
  view.redraws = 0;
  f.meter.ResetTransferDisplay();
  EXPECT_EQ(view.redraws, 1);
  EXPECT_TRUE(view.last.progressHidden);
  f.meter.ShowTransfer(0, 0);  // nothing shown changes
  EXPECT_EQ(view.redraws, 2);
}

TEST(ShortenStatus, Cases) {
  std::string text49(49, 'a');
  EXPECT_EQ(ShortenStatus(text49), text49);
  std::string text80 = "Receiving " + std::string(70, 'b');
  text80.back() = 'Z';
  std::string shortened = ShortenStatus(text80);
  EXPECT_EQ(shortened.size(), 50u);
  EXPECT_EQ(shortened.substr(0, 13), "Receiving ...");
  EXPECT_EQ(shortened.back(), 'Z');
  EXPECT_EQ(ShortenStatus(std::string(60, 'c')).size(), 50u);
}

}  // namespace

TEST(TransferMeter, LiveTextsFollowTheClockWhateverTheReadSize) {
  // 128 KiB reads at 2 MiB a second: sixteen calls a second. The window's throttled texts
  // would show the rate only after about half a minute; the live ones change every second.
  struct SCase {
    std::uint64_t total;
  } cases[] = {{2048ull * 1024 * 1020}, {0}};
  for (const SCase& c : cases) {
    CMeterFixture f;
    CRecordingView view(f.display);
    f.meter.ResetTransferDisplay();
    f.meter.ShowTransfer(0, c.total);
    std::uint64_t done = 0;
    int redraws = 0;
    std::string lastRate;
    int rateChanges = 0;
    for (int second = 1; second <= 4; ++second) {
      f.now += 1;
      for (int call = 0; call < 16; ++call) {
        done += 128 * 1024;
        view.redraws = 0;
        f.meter.ShowTransfer(done, c.total);
        redraws += view.redraws;
        if (view.last.liveRate != lastRate) {
          ++rateChanges;
          lastRate = view.last.liveRate;
        }
      }
      EXPECT_EQ(view.last.liveCounter, CTransferMeter::CounterText(done - 15 * 128 * 1024,
                                                                   c.total)) << second;
      EXPECT_NE(view.last.liveRate.find("kbps"), std::string::npos) << second;
      // A 17-minute transfer shows its time left from the start (the rate of whole seconds
      // makes it long at first); one of unknown size has none.
      EXPECT_EQ(view.last.liveTimeLeft.empty(), c.total == 0) << second;
    }
    EXPECT_EQ(rateChanges, 4) << c.total;
    // One redraw a second for the live texts, beside the window's own few changes.
    EXPECT_LE(redraws, 4 * 3) << c.total;
    EXPECT_EQ(f.Fields().rate, "") << "the window's throttle is unchanged";
    f.meter.ShowTransfer(c.total ? c.total : done, c.total);
    if (c.total) {
      EXPECT_EQ(f.Fields().liveTimeLeft, ":00") << "the end shows at once";
    }
    f.meter.ResetTransferDisplay();
    EXPECT_EQ(f.Fields().liveRate, "");
    EXPECT_EQ(f.Fields().liveCounter, "");
  }
}
