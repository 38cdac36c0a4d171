#include "platform/errors.h"

#include <netdb.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

int WsaErrorFromErrno(int errnoValue) {
  switch (errnoValue) {
    case 0: return 0;
    case EINTR: return 10004;
    case EBADF: return 10009;
    case EACCES:
    case EPERM: return 10013;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EMFILE:
    case ENFILE: return 10024;
    case EAGAIN:  // == EWOULDBLOCK
    case EINPROGRESS: return 10035;  // a non-blocking connect under way is the would-block path
    case EALREADY: return 10037;
    case ENOTSOCK: return 10038;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return 10040;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return 10042;
    case EPROTONOSUPPORT: return 10043;
    case ESOCKTNOSUPPORT: return 10044;
    case EOPNOTSUPP: return 10045;
    case EPFNOSUPPORT: return 10046;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ENETRESET: return 10052;
    case ECONNABORTED: return 10053;
    case ECONNRESET: return 10054;
    case ENOBUFS:
    case ENOMEM: return 10055;
    case EISCONN: return 10056;
    case ENOTCONN: return 10057;
    case EPIPE:
    case ESHUTDOWN: return 10058;
    case ETOOMANYREFS: return 10059;
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return 10061;
    case ELOOP: return 10062;
    case ENAMETOOLONG: return 10063;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return 10065;
    default:
      // WSASYSCALLFAILURE: a real Windows Sockets number outside the text table, so the text
      // reads "Unknown network error" rather than a wrong cause.
      return 10107;
  }
}

std::string SocketReasonText(int errnoValue) {
  // A layer's own codes and the numbers no socket call gives have no words of the system.
  if (errnoValue <= 0 || WsaErrorFromErrno(errnoValue) == 10107) return std::string();
  return std::strerror(errnoValue);
}

int WsaErrorFromGai(int gaiError, int errnoValue) {
  switch (gaiError) {
    case 0: return 0;
    case EAI_NONAME: return 11001;
    case EAI_AGAIN: return 11002;
#ifdef EAI_NODATA
    case EAI_NODATA: return 11004;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return 11004;
#endif
    default:
      // EAI_FAIL, EAI_MEMORY, EAI_SYSTEM (errnoValue says which call failed) and the rest.
      (void)errnoValue;
      return 11003;
  }
}

namespace {

// True when the directory part of `path` exists as a directory ("." when there is none).
bool ParentDirectoryExists(const char* path) {
  std::string text(path);
  std::string::size_type slash = text.find_last_of('/');
  if (slash == std::string::npos) return true;
  std::string directory = slash == 0 ? std::string("/") : text.substr(0, slash);
  struct stat info;
  return ::stat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

namespace {

// The error number the last cause on this thread came from, for the system's words about it.
struct SLastFileError {
  int cause = 0;
  int errnoValue = 0;
};
thread_local SLastFileError t_lastFileError;

int CauseOf(int errnoValue, const char* path);

}  // namespace

int FileCauseFromErrno(int errnoValue, const char* path) {
  int cause = CauseOf(errnoValue, path);
  t_lastFileError = {cause, errnoValue};
  return cause;
}

std::string FileReasonText(int cause) {
  const SLastFileError last = t_lastFileError;
  t_lastFileError = {};  // taken once, so a later cause made without an error number gets none
  if (cause == 0 || last.cause != cause || last.errnoValue == 0) return std::string();
  return std::strerror(last.errnoValue);
}

namespace {

int CauseOf(int errnoValue, const char* path) {
  switch (errnoValue) {
    case 0: return 0;
    case ENOENT:
      return path != nullptr && !ParentDirectoryExists(path) ? 3 : 2;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return 3;
    case EMFILE:
    case ENFILE: return 4;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return 5;
    case EBADF: return 6;
    case ESPIPE: return 9;
    case EIO: return 10;
    case EWOULDBLOCK: return 11;  // a lock held by another open (flock)
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return 13;
    default: return 1;
  }
}

}  // namespace
