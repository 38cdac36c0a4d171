// The value tables of the sys settings (the "name=value" parsing every group shares is in
// groups/net/settingparse.h).
// Pure functions over text; they change no state and never fail (unknown input has a default).
#pragma once

#include <cstdint>
#include <string>

#include "groups/net/settingparse.h"
#include "platform/nocase.h"

// `loglevel`: 1 to 6 as given, anything else 4.
int LogLevelValue(const std::string& value);
// `errorlabelrepeats`: a negative number gives 3; 0 means without limit.
int ErrorLabelRepeatsValue(const std::string& value);
// `runsync32wait`: seconds as milliseconds; 0 (no limit) for 0, no number or a negative number.
std::uint64_t RunWaitMsValue(const std::string& value);
// `nettimeout`: seconds, 0 (no limit) for 0, no number or a negative number; capped so the
// milliseconds never wrap.
int NetTimeoutValue(const std::string& value);
// `runstyle`: normal 1, min 2, max 3, hide 0, without regard to case; others 1.
int RunStyleValue(const std::string& value);
// `promptNpassword`: a value beginning with "y" or "Y".
bool YesValue(const std::string& value);

