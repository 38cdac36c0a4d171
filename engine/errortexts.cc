// The English texts for file-error causes and Windows Sockets error numbers.
#include <utility>

#include "engine/scriptengine.h"
#include "platform/errors.h"
#include "platform/socketerror.h"

// Turns a file-error cause into its text by using the cause as an index. The result is a string
// literal: it stays valid for the whole run, must not be freed and is never null, so a caller can
// put it straight into a message.
const char* CScriptEngine::FileErrorText(int cause) {
  // The position is the cause number, so a text inserted or removed in the middle would shift the
  // meaning of all that follow.
  static const char* const kTexts[] = {
      "No error occurred",
      "An unspecified error occurred",
      "The file could not be located",
      "All or part of the path is invalid",
      "The permitted number of open files was exceeded",
      "The file could not be accessed",
      "There was an attempt to use an invalid file handle",
      "The current working directory cannot be removed",
      "There are no more directory entries",
      "There was an error trying to set the file pointer",
      "There was a hardware error",
      "SHARE.EXE was not loaded, or a shared region was locked",
      "There was an attempt to lock a region that was already locked",
      "The disk is full",
      "The end of file was reached",
  };
  // The upper bound comes from the table itself, so a text added at the end is reachable at once.
  // With these 15 entries cause 13 gives "The disk is full" and 14 the end-of-file text, while 15
  // and -1 both get the fallback.
  if (cause < 0 || cause >= static_cast<int>(sizeof kTexts / sizeof kTexts[0])) {
    return "Unknown file error";
  }
  return kTexts[cause];
}

std::string CScriptEngine::FileErrorReason(int cause) {
  std::string text = FileErrorText(cause);
  std::string reason = FileReasonText(cause);
  if (!reason.empty()) text += " (" + reason + ")";
  return text;
}

int CScriptEngine::SocketLogNumber(int code) {
  return code > 0 && code < kSocketLayerBase ? WsaErrorFromErrno(code) : code;
}

const char* CScriptEngine::SocketErrorText(int code) {
  code = SocketLogNumber(code);
  static const std::pair<int, const char*> kTexts[] = {
      {10004, "The (blocking) call was canceled via WSACancelBlockingCall()"},
      {10014, "The addrlen argument is too small (less than the sizeof a struct sockaddr)"},
      {10022, "The socket is already bound to an address"},
      {10024, "No more file descriptors are available"},
      {10035, "The socket is marked as non-blocking and the operation would block"},
      {10036, "A blocking Windows Sockets call is in progress"},
      {10037, "The asynchronous routine being canceled has already completed"},
      {10038, "The descriptor is not a socket"},
      {10039, "A destination address is required"},
      {10040, "The datagram was too large to fit into the specified buffer and was truncated"},
      {10041, "The specified protocol is the wrong type for this socket"},
      {10042, "The option is unknown or unsupported"},
      {10043, "The specified protocol is not supported"},
      {10044, "The specified socket type is not supported in this address family"},
      {10045, "The referenced socket is not a type that supports connection-oriented service"},
      {10046, "WSAEPFNOSUPPORT"},
      {10047, "The specified address family is not supported by this protocol"},
      {10048, "The specified address is already in use"},
      {10049, "The specified address is not available from the local machine"},
      {10050,
       "The Windows Sockets implementation has detected that the network subsystem has failed"},
      {10051, "The network can't be reached from this host at this time"},
      {10052, "The connection must be reset because the Windows Sockets implementation dropped it"},
      {10053, "The virtual circuit was aborted due to timeout or other failure"},
      {10054, "The connection is reset by the remote side"},
      {10055, "No buffer space is available"},
      {10056, "The virtual circuit was reset by the remote side"},
      {10057, "The socket is not connected"},
      {10058, "The socket has been shutdown"},
      {10059, "WSAETOOMANYREFS"},
      {10060, "Attempt to connect timed out without establishing a connection"},
      {10061, "The attempt to connect was forcefully rejected"},
      {10062, "WSAELOOP"},
      {10063, "WSAENAMETOOLONG"},
      {10064, "The destination host is down"},
      {10065, "The destination host is unreachable"},
      {10091, "Underlying network subsystem is not ready for network communication"},
      {10092,
       "The version of Windows Sockets API support requested is not provided by this "
       "particular Windows Sockets implementation"},
      {10093, "A successful WSAStartup() must occur before using this API"},
      {11001, "Authoritative Answer Host not found"},
      {11002, "Non-Authoritative Host not found"},
      {11003, "Non recoverable error"},
      {11004, "Valid name, no data record of requested type"},
  };
  for (const auto& [number, text] : kTexts) {
    if (number == code) return text;
  }
  return "Unknown network error";
}
