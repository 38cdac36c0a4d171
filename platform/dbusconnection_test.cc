/*
 * Runs D-Bus traffic between two connections that share one message loop and a private bus daemon,
 * so progress depends on the loop serving both. A server connection exports an object, a client
 * connection calls it through a proxy, and callbacks store what arrives in local variables that
 * the pump conditions watch. Work queued outside a callback is followed by Kick, which gets it
 * written. The cases cover prompt and deferred replies, signals, a call time-out, loss of the bus
 * and a failed connect.
 */
#include "platform/dbusconnection.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>

#include "platform/looptest.h"
#include "platform/looptimer.h"
#include "tests/unit/privatebus.h"

namespace {

const char* const kInterface = "org.orvex.Test";
const char* const kPath = "/org/orvex/Test";

class DbusConnection : public CLoopTest {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test runs without a bus.
  void SetUp() override { ASSERT_TRUE(m_bus.Running()) << "dbus-daemon did not start"; }

  // Opens a new connection on each call. The check is non-fatal because ASSERT cannot be used in a
  // function that returns a value, so callers must test for null themselves.
  std::unique_ptr<CDbusConnection> Connect() {
    std::string error;
    std::unique_ptr<CDbusConnection> connection =
        CDbusConnection::OpenAddress(m_loop, m_bus.Address(), error);
    EXPECT_TRUE(connection) << error;
    return connection;
  }

  CPrivateBus m_bus;
};

// A server and a client on one loop: calls, replies given later from a timer, and signals all
// move only because the loop serves both descriptors and time-outs.
TEST_F(DbusConnection, CallsRepliesAndSignalsFlowThroughTheLoop) {
  // The connections are declared before the objects and proxies made on them, so they are
  // destroyed after them.
  std::unique_ptr<CDbusConnection> server = Connect();
  std::unique_ptr<CDbusConnection> client = Connect();
  ASSERT_TRUE(server && client);

  std::optional<sdbus::Result<std::string>> held;
  std::unique_ptr<sdbus::IObject> object = sdbus::createObject(server->Bus(), kPath);
  object->registerMethod("Echo").onInterface(kInterface).implementedAs(
      [](const std::string& text) { return "echo " + text; });
  object->registerMethod("Later").onInterface(kInterface).implementedAs(
      [&held](sdbus::Result<std::string>&& result, const std::string&) {
        // Returning without an answer leaves the call open; the stored result is what replies to
        // it later.
        held = std::move(result);
      });
  object->registerSignal("Ping").onInterface(kInterface).withParameters<std::string>();
  object->finishRegistration();

  // The server requests no well-known name, so the proxy addresses it by the unique name the bus
  // gave it.
  std::unique_ptr<sdbus::IProxy> proxy =
      sdbus::createProxy(client->Bus(), server->Bus().getUniqueName(), kPath);
  std::vector<std::string> signals;
  proxy->uponSignal("Ping").onInterface(kInterface).call(
      [&signals](const std::string& text) { signals.push_back(text); });
  proxy->finishRegistration();

  std::vector<std::string> replies;
  // The error pointer is null on success, so one list records both outcomes in order of arrival.
  auto collect = [&replies](const sdbus::Error* error, const std::string& text) {
    replies.push_back(error ? "error " + error->getName() : text);
  };
  proxy->callMethodAsync("Echo").onInterface(kInterface).withArguments(std::string("one"))
      .uponReplyInvoke(collect);
  proxy->callMethodAsync("Later").onInterface(kInterface).withArguments(std::string("two"))
      .uponReplyInvoke(collect);
  client->Kick();
  // Waits for "Echo" to be answered and "Later" to be held; exactly one reply shows that the held
  // call has not been answered yet.
  ASSERT_TRUE(PumpFor([&] { return replies.size() == 1 && held.has_value(); }));
  EXPECT_EQ(replies[0], "echo one");

  // The deferred reply leaves from outside any callback of the server's connection.
  CLoopTimer later(m_loop, [&] {
    held->returnResults(std::string("late two"));
    object->emitSignal("Ping").onInterface(kInterface).withArguments(std::string("after"));
    // One kick covers both the reply and the signal queued just above.
    server->Kick();
  });
  later.StartOnce(50);
  ASSERT_TRUE(PumpFor([&] { return replies.size() == 2 && signals.size() == 1; }));
  EXPECT_EQ(replies[1], "late two");
  EXPECT_EQ(signals[0], "after");
}

// A call nobody answers ends with its time-out, which only the loop's timer can deliver.
TEST_F(DbusConnection, UnansweredCallTimesOut) {
  std::unique_ptr<CDbusConnection> server = Connect();
  std::unique_ptr<CDbusConnection> client = Connect();
  ASSERT_TRUE(server && client);
  std::optional<sdbus::Result<>> kept;
  std::unique_ptr<sdbus::IObject> object = sdbus::createObject(server->Bus(), kPath);
  // Keeping the result without using it holds the call unanswered, so the client sees neither a
  // reply nor an error from the server.
  object->registerMethod("Never").onInterface(kInterface).implementedAs(
      [&kept](sdbus::Result<>&& result) { kept = std::move(result); });
  object->finishRegistration();
  std::unique_ptr<sdbus::IProxy> proxy =
      sdbus::createProxy(client->Bus(), server->Bus().getUniqueName(), kPath);

  std::string outcome;
  proxy->callMethodAsync("Never").onInterface(kInterface)
      .withTimeout(std::chrono::milliseconds(200))
      .uponReplyInvoke([&outcome](const sdbus::Error* error) {
        outcome = error ? error->getName() : "answered";
      });
  client->Kick();
  ASSERT_TRUE(PumpFor([&] { return !outcome.empty(); }, 5000));
  EXPECT_EQ(outcome, "org.freedesktop.DBus.Error.NoReply");
  // Shows that the request did reach the server, so the time-out came from a missing answer and
  // not from a lost call.
  EXPECT_TRUE(kept.has_value());
}

// The bus going away fails the call still waiting and leaves the connection idle.
TEST_F(DbusConnection, BusGoingAwayFailsPendingCalls) {
  std::unique_ptr<CDbusConnection> server = Connect();
  std::unique_ptr<CDbusConnection> client = Connect();
  ASSERT_TRUE(server && client);
  std::optional<sdbus::Result<>> kept;
  std::unique_ptr<sdbus::IObject> object = sdbus::createObject(server->Bus(), kPath);
  object->registerMethod("Never").onInterface(kInterface).implementedAs(
      [&kept](sdbus::Result<>&& result) { kept = std::move(result); });
  object->finishRegistration();
  std::unique_ptr<sdbus::IProxy> proxy =
      sdbus::createProxy(client->Bus(), server->Bus().getUniqueName(), kPath);
  std::string outcome;
  proxy->callMethodAsync("Never").onInterface(kInterface)
      .uponReplyInvoke([&outcome](const sdbus::Error* error) {
        outcome = error ? error->getName() : "answered";
      });
  client->Kick();
  // The bus may stop only once the server holds the call; otherwise the call might not be pending
  // when the connection is lost.
  ASSERT_TRUE(PumpFor([&] { return kept.has_value(); }));

  m_bus.Stop();
  // A connection drops its watch only after its pending calls have failed, so the outcome is
  // already set when this wait ends.
  ASSERT_TRUE(PumpFor([&] { return !client->Connected() && !server->Connected(); }, 5000));
  EXPECT_EQ(outcome, "org.freedesktop.DBus.Error.NoReply");
  client->Kick();  // harmless once the bus is gone
  // Gives a round wrongly scheduled by that kick the chance to run before the test ends.
  PumpQuietly(50);
}

TEST_F(DbusConnection, UnreachableSystemBusGivesTheDbusError) {
  const char* saved = ::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  // Copied because setenv may invalidate the pointer from getenv; afterwards the pointer serves
  // only as a was-it-set flag.
  std::string keep = saved ? saved : "";
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/orvex-system-bus", 1);
  std::string error;
  EXPECT_FALSE(CDbusConnection::Open(m_loop, CDbusConnection::EBus::system, error));
  // Searches for the system's text within the result, since ErrorText puts the error name in front
  // of it.
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
  // The environment is shared by the whole process, so a variable that was unset is removed again
  // and not left empty.
  if (saved) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", keep.c_str(), 1);
  } else {
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
}

}  // namespace
