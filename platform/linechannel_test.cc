/*
 * Checks line cutting and the write queue without a network. The splitter cases feed chosen pieces
 * through Cut, while the channel cases use a scripted stream whose public fields set what can be
 * read, how many bytes a write may take and which error follows. Changing those fields between
 * calls plays the part of a peer that stalls, fails or closes.
 */
#include "platform/linechannel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/stream.h"

namespace {

// A kept head of only 8 bytes lets short inputs reach the limit. One splitter takes all the
// pieces, so a line can span them.
std::vector<SLine> Cut(const std::vector<std::string>& pieces, std::size_t kept = 8) {
  CLineSplitter splitter(kept);
  std::vector<SLine> lines;
  for (const std::string& piece : pieces) splitter.Feed(piece.data(), piece.size(), lines);
  return lines;
}

TEST(CLineSplitterTest, CutsAtLineEndsAndKeepsABoundedHead) {
  struct SCase {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> texts;
    std::vector<bool> cut;
  };
  // In "longer, split" the head holds "12345678", and "9" and "0" are dropped before the LF, so
  // the line is cut; the count then restarts and "next" is whole. In "head then cr lf" the single
  // dropped byte is the CR, so nothing of the line was lost.
  const SCase cases[] = {
      {"lf and cr lf", {"a\nb\r\n"}, {"a", "b"}, {false, false}},
      {"empty lines", {"\n\r\n"}, {"", ""}, {false, false}},
      {"no end yet", {"abc"}, {}, {}},
      {"split in the cr lf", {"ab\r", "\ncd\n"}, {"ab", "cd"}, {false, false}},
      {"a cr inside stays", {"a\rb\n"}, {"a\rb"}, {false}},
      {"exactly the head", {"12345678\n"}, {"12345678"}, {false}},
      {"head then cr lf", {"12345678\r\n"}, {"12345678"}, {false}},
      {"head less one, cr lf", {"1234567\r\n"}, {"1234567"}, {false}},
      {"longer, split", {"1234", "56789", "0\nnext\n"}, {"12345678", "next"}, {true, false}},
      {"far longer", {std::string(100000, 'x') + "\r\nz\n"}, {"xxxxxxxx", "z"}, {true, false}},
  };
  for (const SCase& c : cases) {
    std::vector<SLine> lines = Cut(c.pieces);
    // Stops the test on a mismatch, since the loop below indexes the expected values by the actual
    // line count.
    ASSERT_EQ(lines.size(), c.texts.size()) << c.name;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].text, c.texts[i]) << c.name;
      EXPECT_EQ(lines[i].cut, c.cut[i]) << c.name;
    }
  }
}

TEST(CLineSplitterTest, ResetDropsTheLineInProgress) {
  CLineSplitter splitter(8);
  std::vector<SLine> lines;
  splitter.Feed("half", 4, lines);
  EXPECT_TRUE(splitter.Partial());
  splitter.Reset();
  EXPECT_FALSE(splitter.Partial());
  // Without the reset this would complete the line "halfnew".
  splitter.Feed("new\n", 4, lines);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "new");
}

// A stream that takes at most `room` bytes per write and then would block until given more room,
// or fails with `failWith` once room runs out.
class CScriptedStream : public IStream {
 public:
  void SetObserver(IStreamObserver*) override {}
  long Read(void* data, std::size_t length, SStreamError& error) override {
    if (m_incoming.empty()) {
      error.Set(m_readError);
      // With no bytes left, a nonzero m_readError is a failed read, and 0 plays a peer that has
      // closed.
      return m_readError ? -1 : 0;
    }
    std::size_t n = std::min(length, m_incoming.size());
    std::copy_n(m_incoming.data(), n, static_cast<char*>(data));
    m_incoming.erase(0, n);
    return static_cast<long>(n);
  }
  long Write(const void* data, std::size_t length, SStreamError& error) override {
    if (m_room == 0) {
      error.Set(m_failWith);
      return -1;
    }
    std::size_t n = std::min(length, m_room);
    m_room -= n;
    m_written.append(static_cast<const char*>(data), n);
    return static_cast<long>(n);
  }
  SStreamError Connect(const SNetAddress&) override { return {}; }
  SStreamError Shutdown() override { return {}; }
  void Close() override {}
  bool IsOpen() const override { return true; }
  int PeerAddress(SNetAddress&) const override { return 0; }
  int LocalAddress(SNetAddress&) const override { return 0; }
  // The comma expression stores the size and then returns 0.
  int ReceiveBufferSize(int& size) const override { return size = 4096, 0; }
  bool DataWaiting() const override { return !m_incoming.empty(); }
  void RequestReadable() override {}
  void RequestWritable() override {}

  std::string m_incoming;
  int m_readError = kSocketWouldBlock;
  std::size_t m_room = 0;
  int m_failWith = kSocketWouldBlock;
  std::string m_written;
};

TEST(CLineChannelTest, ShortWritesAreContinuedInOrderFromTheQueue) {
  CScriptedStream stream;
  CLineChannel channel(stream);
  // The first Send gets "USE" out and then meets a full stream, which is no error. The second adds
  // 8 bytes behind the 5 left over, hence 13 queued.
  stream.m_room = 3;
  EXPECT_FALSE(channel.Send("USER a\r\n"));
  EXPECT_FALSE(channel.Send("PASS b\r\n"));  // queued behind the unsent rest
  EXPECT_EQ(stream.m_written, "USE");
  EXPECT_EQ(channel.Queued(), 13u);
  EXPECT_FALSE(channel.Flush());  // still no room: nothing lost, nothing failed
  stream.m_room = 100;
  EXPECT_FALSE(channel.Flush());
  EXPECT_EQ(stream.m_written, "USER a\r\nPASS b\r\n");
  EXPECT_EQ(channel.Queued(), 0u);
}

TEST(CLineChannelTest, AFailedWriteReportsItsErrorAndDropsTheQueue) {
  CScriptedStream stream;
  CLineChannel channel(stream);
  stream.m_room = 2;
  // The stream takes "QU" and then fails, so "IT\r\n" is thrown away and the later "NOOP\r\n"
  // follows directly after "QU".
  stream.m_failWith = kSocketReset;
  EXPECT_EQ(channel.Send("QUIT\r\n").code, kSocketReset);
  EXPECT_EQ(channel.Queued(), 0u);
  stream.m_room = 100;
  EXPECT_FALSE(channel.Send("NOOP\r\n"));
  EXPECT_EQ(stream.m_written, "QUNOOP\r\n");
}

TEST(CLineChannelTest, EachReceiveIsOneReadWithTheLinesItCompleted) {
  CScriptedStream stream;
  CLineChannel channel(stream);
  // Reads of six bytes split the 16 waiting ones into "220 hi", "\r\n331 " and "more". The first
  // line is therefore completed only by the second read, and "331 more" stays held without a line
  // end.
  ASSERT_TRUE(channel.SetReadSize(6));
  stream.m_incoming = "220 hi\r\n331 more";
  SStreamError error;
  EXPECT_EQ(channel.Receive(error), 6);
  EXPECT_EQ(channel.Received(), "220 hi");
  EXPECT_TRUE(channel.Lines().empty());
  EXPECT_EQ(channel.Receive(error), 6);
  EXPECT_EQ(channel.Received(), "\r\n331 ");
  ASSERT_EQ(channel.Lines().size(), 1u);
  EXPECT_EQ(channel.Lines()[0].text, "220 hi");
  EXPECT_EQ(channel.Receive(error), 4);
  EXPECT_TRUE(channel.Lines().empty());
  // The incoming text is used up, so the stream gives its default would-block error.
  EXPECT_EQ(channel.Receive(error), -1);
  EXPECT_TRUE(error.WouldBlock());
  stream.m_readError = 0;
  EXPECT_EQ(channel.Receive(error), 0);  // the peer closed
  channel.Reset();
  // A lone LF ends whatever is held; without the reset the line would read "331 more".
  stream.m_incoming = "\n";
  EXPECT_EQ(channel.Receive(error), 1);
  ASSERT_EQ(channel.Lines().size(), 1u);
  EXPECT_EQ(channel.Lines()[0].text, "");  // the half line before the reset is gone
}

}  // namespace
