/*
 * Matches one setting argument against the TLS names, ignoring case, and stores a usable value in
 * the caller's settings. The result tells the caller whether to log `said`, to fail with it, or to
 * read the argument itself.
 */
#include "groups/net/tlsoptions.h"

#include <unistd.h>

#include "groups/net/settingparse.h"
#include "platform/nocase.h"
#include "platform/tlsengine.h"

ETlsOption ReadTlsOption(const std::string& argument, STlsSettings& settings, std::string& said) {
  SSetting setting = ParseSetting(argument);
  // A bare "pin", or "pin =..." with a blank before the "=", has no value and so goes back to the
  // group as not a TLS setting.
  if (!setting.hasValue) return ETlsOption::other;
  if (EqualsNoCase(setting.name, "cafile")) {
    // The path is tested before it is stored, so a refused one leaves the earlier caFile in place.
    if (setting.value.empty() || ::access(setting.value.c_str(), R_OK) != 0) {
      said = "CA file cannot be read: " + setting.value;
      return ETlsOption::invalid;
    }
    settings.caFile = setting.value;
    said = "TLS CA file " + setting.value;
    return ETlsOption::taken;
  }
  if (EqualsNoCase(setting.name, "pin")) {
    // Parsed into a local first, so that a refused pin leaves settings.pin as it was.
    std::string pin;
    if (!ParseTlsPin(setting.value, pin)) {
      said = "Invalid certificate pin (SHA256: and 64 hex digits): " + setting.value;
      return ETlsOption::invalid;
    }
    settings.pin = pin;
    said = "TLS certificate pinned to SHA256:" + pin;
    return ETlsOption::taken;
  }
  if (EqualsNoCase(setting.name, "insecure")) {
    if (EqualsNoCase(setting.value, "yes")) {
      settings.insecure = true;
      said = "TLS certificates are not verified (insecure)";
    } else if (EqualsNoCase(setting.value, "no")) {
      settings.insecure = false;
      said = "TLS certificates are verified";
    } else {
      said = "Invalid insecure setting (yes or no): " + setting.value;
      return ETlsOption::invalid;
    }
    return ETlsOption::taken;
  }
  return ETlsOption::other;
}

std::string TlsInsecureWarning(const std::string& host) {
  return "Warning: the TLS certificate of " + host +
         " is not verified (insecure=yes): anyone between can read and change this connection";
}

std::string TlsFailureText(const std::string& host, const std::string& reason) {
  return "TLS with " + host + " failed: " + reason;
}
