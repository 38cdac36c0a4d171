// SFtpLinks: what every part of the ftp group reaches outside itself (the shared error text, the
// engine for logs and the display, the dialog for the loop), filled in when the group is attached.
// The group owns it; the parts only borrow it and never outlive the group.
#pragma once

#include <functional>
#include <memory>

class CErrorText;
class CScriptEngine;
class IOrvexDialog;
class IStream;

struct SFtpLinks {
  CErrorText* errorText = nullptr;
  CScriptEngine* engine = nullptr;
  IOrvexDialog* dialog = nullptr;
  // Opens the stream of a new connection (bulk: a data connection), ready for Connect; nullptr
  // with the failed call's name and error number. Tests give fake streams here.
  std::function<std::unique_ptr<IStream>(bool bulk, const char*& failedCall, int& error)> open;

  // Writes "Network error CALL() N, TEXT"; returns 0.
  int NetError(const char* call, int code) const;
  // A stream that ended with an error, in the words the run controller uses; returns 0.
  int StreamError(int error) const;
};
