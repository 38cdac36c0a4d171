// The pending list against a plain vector of its lines: every operation is applied to both, and
// after each the lines, the line taken and its scan offset must agree.
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "engine/pendinglist.h"
#include "platform/nocase.h"
#include "tests/fuzz/fuzzcheck.h"

namespace {

// Applies the same operations, chosen by the fuzzer's bytes, to a CPendingList and to a plain
// vector model, and compares the two after each step. The model spreads a queued batch out as one
// entry per line, tagged with batch and item numbers, while the list receives a CModelBatch that
// hands out one item at a time. Before a line is taken, the model turns the front item's tagged
// entries into literal lines, so that its front entry is what the list must return.
struct SModelLine {
  std::string text;
  std::size_t scanFrom = 0;
  int batch = -1;  // >= 0: a line of that batch's item, not made yet
  int item = -1;
};

class CModelBatch : public IPendingBatch {
 public:
  explicit CModelBatch(std::deque<std::vector<std::string>> items) : m_items(std::move(items)) {}
  // Done() must be false before this call, since front() and pop_front() on an empty deque are
  // undefined. The lines are appended, so those already in the vector stay.
  void Next(std::vector<std::string>& lines) override {
    lines.insert(lines.end(), m_items.front().begin(), m_items.front().end());
    m_items.pop_front();
  }
  bool Done() const override { return m_items.empty(); }
  // Gives the lines in the order Next() would, but consumes nothing.
  void Remaining(std::vector<std::string>& lines) const override {
    for (const auto& item : m_items) lines.insert(lines.end(), item.begin(), item.end());
  }

 private:
  std::deque<std::vector<std::string>> m_items;
};

// Few distinct words in varied case, so that removals find lines.
std::string Word(FuzzedDataProvider& input) {
  // The first and last words are equal when case is ignored, and the empty word can match the
  // blank line that Clear() may leave.
  static const char* const kWords[] = {"ftp.get a", "ftp.localpath /x", "sys.run b", "", "Ftp.GET A"};
  if (input.ConsumeBool()) return kWords[input.ConsumeIntegralInRange<int>(0, 4)];
  return input.ConsumeRandomLengthString(12);
}

class CModel {
 public:
  std::vector<SModelLine> lines;

  int Find(const std::string& text, std::size_t from = 0) const {
    for (std::size_t i = from; i < lines.size(); ++i)
      if (lines[i].batch < 0 && EqualsNoCase(lines[i].text, text)) return static_cast<int>(i);
    return -1;
  }
  // A line and the one after it, unless that one is still inside a batch.
  int Remove(const std::string& text) {
    int at = Find(text);
    if (at < 0) return 0;
    auto it = lines.erase(lines.begin() + at);
    // erase() returned the follower. With "a", "b", "c" queued, removing "a" also drops "b"; if
    // "b" is still tagged with a batch, only "a" goes.
    if (it != lines.end() && it->batch < 0) lines.erase(it);
    return 1;
  }
  // One line is left in every case: the literal front line with its scan offset, or a blank line
  // with offset 0 when the list was empty or began with a batch.
  void Clear() {
    SModelLine first;
    if (!lines.empty() && lines.front().batch < 0) first = lines.front();
    lines.assign(1, first);
  }
  // The lines of the batch item at the front are made: they become literal lines.
  void MakeFront() {
    if (lines.empty() || lines.front().batch < 0) return;
    int batch = lines.front().batch, item = lines.front().item;
    // An item may have two lines, and making it makes both, so the second is literal, and can be
    // removed, even before it is taken.
    for (SModelLine& line : lines) {
      if (line.batch != batch || line.item != item) continue;
      line.batch = -1;
      line.scanFrom = std::string::npos;
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  CPendingList list;
  list.SetTrace([](const char* format, const SPendingLine&) { FUZZ_CHECK(format != nullptr); });
  CModel model;
  int batches = 0;
  for (int step = 0; step < 64 && input.remaining_bytes() > 0; ++step) {
    switch (input.ConsumeIntegralInRange<int>(0, 6)) {
      case 0: {
        std::string text = Word(input);
        // An offset of 0 to 255 may lie past the end of the text; the list must still hand it back
        // unchanged.
        std::size_t scanFrom = input.ConsumeBool() ? std::string::npos : input.ConsumeIntegral<std::uint8_t>();
        list.QueueFront(text, scanFrom);
        model.lines.insert(model.lines.begin(), {text, scanFrom});
        break;
      }
      case 1: {
        std::string text = Word(input);
        list.QueueBack(text);
        model.lines.push_back({text, 0});
        break;
      }
      case 2: {
        // With no items the model gains no line, so the list must not count such a batch as
        // content either.
        std::deque<std::vector<std::string>> items(input.ConsumeIntegralInRange<int>(0, 3));
        // A number of its own for each batch keeps item 0 of one batch apart from item 0 of
        // another.
        int batch = batches++;
        for (std::size_t i = 0; i < items.size(); ++i) {
          items[i].resize(input.ConsumeIntegralInRange<int>(1, 2));  // a listed name makes lines
          for (std::string& text : items[i]) {
            text = Word(input);
            model.lines.push_back({text, std::string::npos, batch, static_cast<int>(i)});
          }
        }
        list.QueueBatchBack(std::make_unique<CModelBatch>(std::move(items)));
        break;
      }
      case 3: {
        std::string text = Word(input);
        FUZZ_CHECK(list.RemoveQueued(text) == model.Remove(text));
        break;
      }
      case 4: {
        std::vector<std::string> texts(input.ConsumeIntegralInRange<int>(0, 4));
        for (std::string& text : texts) text = Word(input);
        // Its promise holds where no line found is followed by another that is looked for.
        bool paired = false;
        for (std::size_t i = 0; i + 1 < model.lines.size(); ++i) {
          for (const std::string& a : texts)
            for (const std::string& b : texts)
              if (model.lines[i].batch < 0 && model.lines[i + 1].batch < 0 &&
                  EqualsNoCase(model.lines[i].text, a) && EqualsNoCase(model.lines[i + 1].text, b))
                paired = true;
        }
        // For neighbours "a", "b" the model's count depends on the order: removing "a" first takes
        // "b" along and counts 1, removing "b" first counts 2. This break leaves only the switch,
        // so the comparison below still runs.
        if (paired) break;
        std::size_t found = 0;
        for (const std::string& text : texts) found += model.Remove(text);
        FUZZ_CHECK(list.RemoveQueuedEach(texts) == found);
        break;
      }
      case 5:
        list.ClearQueue();
        model.Clear();
        break;
      case 6: {
        SPendingLine taken;
        // Must come before the front entry is compared: a tagged entry still has its batch number,
        // and the rest of its item would stay hidden from later removals.
        model.MakeFront();
        bool got = list.TakeFirst(taken);
        FUZZ_CHECK(got == !model.lines.empty());
        if (got) {
          FUZZ_CHECK(taken.text == model.lines.front().text);
          FUZZ_CHECK(taken.scanFrom == model.lines.front().scanFrom);
          FUZZ_CHECK(!taken.batch);
          model.lines.erase(model.lines.begin());
        }
        break;
      }
    }
    // Lines of batches not made yet are expected too, so Lines() has to show them without making
    // them.
    std::vector<std::string> expected;
    for (const SModelLine& line : model.lines) expected.push_back(line.text);
    FUZZ_CHECK(list.Lines() == expected);
    FUZZ_CHECK(list.Empty() == model.lines.empty());
  }
  list.DestroyAll();
  FUZZ_CHECK(list.Empty());
  return 0;
}
