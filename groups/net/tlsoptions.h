// The TLS settings the network groups (ftp, http, smtp) read alike from `GROUP.setting`:
// `cafile=PATH`, `pin=SHA256:HEX` and `insecure=yes|no`, and the texts every group shows for a
// connection that is not verified and for a TLS failure. Pure functions over text; they change
// only the settings they are handed and never log or show anything themselves.
#pragma once

#include <string>

#include "platform/tlssettings.h"

enum class ETlsOption {
  other,    // not one of the TLS settings: the group reads it itself
  taken,    // stored in the settings; `said` describes it for the log
  invalid,  // a TLS setting with a value that cannot be used; `said` is the error text
};

ETlsOption ReadTlsOption(const std::string& argument, STlsSettings& settings, std::string& said);

// The warning at level 1 for every connection made with insecure=yes.
std::string TlsInsecureWarning(const std::string& host);
// The error text of a connection whose TLS failed (its certificate refused, its handshake broken).
std::string TlsFailureText(const std::string& host, const std::string& reason);
