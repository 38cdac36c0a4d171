// SFtpLinks: what every part of the ftp group reaches outside itself (the shared error text, the
// engine for logs and the display, the dialog for the loop), filled in when the group is attached.
// The group owns it; the parts only borrow it and never outlive the group.
#pragma once

#include <string>

class CErrorText;
class CScriptEngine;
class IOrvexDialog;
class IStreamOpener;
struct SPeerName;
struct SStreamError;

struct SFtpLinks {
  CErrorText* errorText = nullptr;
  CScriptEngine* engine = nullptr;
  IOrvexDialog* dialog = nullptr;
  // Where every connection of the group is made (the dialog's opener).
  IStreamOpener& Opener() const;

  // Writes "Network error CALL() N, TEXT"; returns 0.
  int NetError(const char* call, int code) const;
  // The same for a failed stream call, named by the error itself.
  int NetError(const SStreamError& error) const;
  // A stream that ended with an error, in the words the run controller uses (a TLS failure
  // with the server's name and the reason); returns 0.
  int StreamError(const SStreamError& error) const;
  // The same naming `peer` (the server a connection went to).
  int StreamError(const SStreamError& error, const SPeerName& peer) const;
  // "TLS with HOST failed: REASON"; returns 0.
  int TlsError(const SStreamError& error) const;

  std::string hostName;  // the server as `open` gave it, for the texts that name it
};
