// Names of the socket error numbers the stream and socket layers return, so no code compares a
// bare number. The values are the system's errno numbers; the run log's texts turn them into the
// numbers and words the log has always printed (CScriptEngine::SocketLogNumber and
// SocketErrorText), and nothing else needs a number itself. Constants only, no state.
#pragma once

#include <cerrno>

constexpr int kSocketWouldBlock = EWOULDBLOCK;     // nothing to read or no room now; no failure
constexpr int kSocketNotOpen = ENOTSOCK;           // the call needs an open socket
constexpr int kSocketInvalid = EINVAL;             // an argument the call refuses
constexpr int kSocketNoBuffer = ENOBUFS;           // no memory or buffer space
constexpr int kSocketNotConnected = ENOTCONN;
constexpr int kSocketReset = ECONNRESET;           // the peer reset the connection
constexpr int kSocketRefused = ECONNREFUSED;       // nobody listens at the address
constexpr int kSocketTimedOut = ETIMEDOUT;
constexpr int kSocketShutDown = ESHUTDOWN;         // a write after our end of sending
// A layer's own failures number from here, above every errno; their text says why.
constexpr int kSocketLayerBase = 10000;
