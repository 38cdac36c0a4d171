// The http handler's connection and response path over a fake stream: the request queued and
// continued through short writes, responses that end well or too early, and a stream failing at
// each of its calls.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/scriptengine.h"
#include "groups/http/httpgroup.h"
#include "platform/socketerror.h"
#include "tests/unit/fakedialog.h"
#include "tests/unit/fakestream.h"
#include "tests/unit/scratchdir.h"

namespace {

using Steps = std::vector<int>;

class HttpConnection : public ::testing::Test {
 protected:
  HttpConnection() {
    m_dialog.m_opener = &m_opener;
    m_http.Attach(&m_engine.m_errorText, &m_engine, &m_dialog);
    Run("localpath", m_local.Path());
    m_dialog.m_steps.clear();
  }
  int Run(const std::string& command, const std::string& argument = "") {
    return m_http.Dispatch(command, argument, m_completions.Issue(&m_http));
  }
  // The get of `url` up to its connected stream, and the send line it queued, run.
  void Connect(const std::string& url) {
    m_engine.m_errorText.Clear();
    m_opener.m_control = nullptr;
    ASSERT_EQ(Run("get", url), 1);
    for (int i = 0; i < 10 && !m_opener.m_control; ++i) m_dialog.m_loop.PumpOnce(0);
    ASSERT_NE(m_opener.m_control, nullptr);
    m_stream = m_opener.m_control;
    m_stream->Deliver(FD_CONNECT);
    ASSERT_EQ(TakeSteps(), Steps{STEP_NEXT});
    std::vector<std::string> pending = m_engine.Pending().Lines();
    ASSERT_FALSE(pending.empty());
    const std::string prefix = "http.send ";
    ASSERT_EQ(pending.front().rfind(prefix, 0), 0u) << pending.front();
    m_engine.ClearQueue();
    m_sendResult = Run("send", pending.front().substr(prefix.size()));
  }
  // The peer sends `bytes` (then ends, when `close`), each notice read as the loop would give it.
  void Peer(const std::string& bytes, bool close) {
    m_stream->m_incoming += bytes;
    for (int i = 0; i < 100 && !m_stream->m_incoming.empty() && m_stream->IsOpen(); ++i)
      m_stream->Deliver(FD_READ);
    if (close && m_stream->IsOpen()) {
      m_stream->m_peerClosed = true;
      m_stream->Deliver(FD_CLOSE);
    }
  }
  Steps TakeSteps() {
    Steps steps = m_dialog.m_steps;
    m_dialog.m_steps.clear();
    return steps;
  }
  std::string Saved(const std::string& name) {
    std::ifstream in(m_local.Path() + "/" + name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return in ? bytes.str() : "<none>";
  }

  CScratchDir m_local;
  CFakeDialog m_dialog;
  CFakeOpener m_opener;
  CScriptEngine m_engine;
  CHttpGroup m_http;
  CCompletionSource m_completions{[this](int step) { m_dialog.PostStep(step); },
                                  &m_engine.m_errorText};
  CFakeStream* m_stream = nullptr;
  int m_sendResult = 0;
};

TEST_F(HttpConnection, ResponsesThatEndWellOrTooEarly) {
  struct SCase {
    const char* name;
    std::string response;
    Steps steps;
    const char* saved;  // the file's bytes, "<none>" for no file
    const char* error;  // the start of the error text
  };
  const SCase cases[] = {
      {"length given", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello", {STEP_NEXT}, "hello",
       ""},
      {"ended by the close", "HTTP/1.0 200 OK\r\n\r\nuntil the end", {STEP_NEXT},
       "until the end", ""},
      {"blanks around the value", "HTTP/1.0 200 OK\r\nContent-Length: \t 5 \t\r\n\r\nhello",
       {STEP_NEXT}, "hello", ""},
      {"a long run of blanks", "HTTP/1.0 200 OK\r\nContent-Length:" + std::string(60000, ' ') +
       "5\r\nX-Blank:   \r\n\r\nhello", {STEP_NEXT}, "hello", ""},
      {"closed in the header block", "HTTP/1.0 200 OK\r\nContent-Le", {STEP_ERROR}, "<none>",
       "The connection to 127.0.0.1:80 closed before the response's header block ended"},
      {"closed short of the length", "HTTP/1.0 200 OK\r\nContent-Length: 9\r\n\r\nhalf",
       {STEP_ERROR}, "<none>", "The connection to 127.0.0.1:80 closed after 4 of the 9 bytes"},
  };
  int n = 0;
  for (const SCase& c : cases) {
    const std::string name = "page" + std::to_string(++n) + ".txt";
    Connect("http://127.0.0.1/" + name);
    if (HasFatalFailure()) return;
    EXPECT_EQ(m_stream->m_written.rfind("GET /" + name + " HTTP/1.", 0), 0u) << c.name;
    Peer(c.response, true);
    EXPECT_EQ(TakeSteps(), c.steps) << c.name;
    EXPECT_EQ(Saved(name), c.saved) << c.name;
    EXPECT_EQ(m_engine.m_errorText.Text().rfind(c.error, 0), 0u)
        << c.name << ": " << m_engine.m_errorText.Text();
  }
}

// A request the stream takes a few bytes at a time goes out whole, in order, from the queue the
// Writable notices continue; the response is read only once it is out.
TEST_F(HttpConnection, AShortWriteOfTheRequestGoesOnFromTheQueue) {
  m_opener.m_control = nullptr;
  ASSERT_EQ(Run("get", "http://127.0.0.1/short.txt"), 1);
  for (int i = 0; i < 10 && !m_opener.m_control; ++i) m_dialog.m_loop.PumpOnce(0);
  ASSERT_NE(m_opener.m_control, nullptr);
  m_stream = m_opener.m_control;
  m_stream->m_room = 7;
  m_stream->Deliver(FD_CONNECT);
  ASSERT_EQ(TakeSteps(), Steps{STEP_NEXT});
  std::string line = m_engine.Pending().Lines().front();
  m_engine.ClearQueue();
  ASSERT_EQ(Run("send", line.substr(std::string("http.send ").size())), 1);
  EXPECT_EQ(m_stream->m_written, "GET /sh");
  m_stream->m_incoming = "HTTP/1.0 200 OK\r\n\r\nearly";
  m_stream->Deliver(FD_READ);  // not read before the request is out
  EXPECT_EQ(m_stream->m_incoming, "HTTP/1.0 200 OK\r\n\r\nearly");
  for (int i = 0; i < 200 && m_stream->m_written.find("\r\n\r\n") == std::string::npos; ++i) {
    m_stream->m_room = 7;
    m_stream->Deliver(FD_WRITE);
  }
  EXPECT_EQ(m_stream->m_written.rfind("GET /short.txt HTTP/1.", 0), 0u);
  EXPECT_EQ(m_stream->m_written.size() - m_stream->m_written.find("\r\n\r\n"), 4u);
  EXPECT_TRUE(TakeSteps().empty());
  EXPECT_GE(m_stream->m_readRequests, 1);  // what waited is read now
  Peer("", true);
  EXPECT_EQ(TakeSteps(), Steps{STEP_NEXT});
  EXPECT_EQ(Saved("short.txt"), "early");
}

// Wherever the stream fails, the transfer ends once, in the error step with a text, and leaves
// no file behind; a failure planned past the last call changes nothing.
TEST_F(HttpConnection, AStreamFailingAtEachCallFailsTheTransferOnce) {
  for (int failAt = 1; failAt <= 5; ++failAt) {
    m_opener.m_failAt = failAt;
    const std::string name = "fail" + std::to_string(failAt) + ".txt";
    Connect("http://127.0.0.1/" + name);
    if (HasFatalFailure()) return;
    if (m_sendResult != 0) {
      Peer("HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\nabc", false);
      Peer("def", true);
    }
    Steps steps = TakeSteps();
    if (m_opener.m_failing->Calls() < failAt) {
      EXPECT_EQ(steps, Steps{STEP_NEXT}) << failAt;
      EXPECT_EQ(Saved(name), "abcdef") << failAt;
      continue;
    }
    // Failed at once inside the send, or later from a notice: one error either way.
    EXPECT_EQ(steps, m_sendResult == 0 ? Steps{} : Steps{STEP_ERROR}) << failAt;
    EXPECT_FALSE(m_engine.m_errorText.Text().empty()) << failAt;
    EXPECT_EQ(Saved(name), "<none>") << failAt;
    EXPECT_FALSE(m_stream->IsOpen()) << failAt;
  }
}

}  // namespace
