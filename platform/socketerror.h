// Names of the socket error numbers the stream and socket layers return, so no code compares a
// bare number. The values are those the run log's texts print (platform/errors.h maps errno onto
// them); only the log's texts should need the number itself. Constants only, no state.
#pragma once

constexpr int kSocketWouldBlock = 10035;  // nothing to read or no room now; not a failure
constexpr int kSocketNotOpen = 10038;     // the call needs an open socket
constexpr int kSocketInvalid = 10022;     // an argument the call refuses
constexpr int kSocketNoBuffer = 10055;    // no memory or buffer space
constexpr int kSocketNotConnected = 10057;
constexpr int kSocketReset = 10054;       // the peer reset the connection
constexpr int kSocketRefused = 10061;     // nobody listens at the address
constexpr int kSocketTimedOut = 10060;
constexpr int kSocketOtherError = 10107;  // an errno with no number of its own in the table
