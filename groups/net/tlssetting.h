// TakeTlsSetting: the first step of every network group's `setting` command. A TLS setting
// (cafile, pin, insecure) is stored in the group's TLS settings and logged at level 6 under the
// group's word; a value that cannot be used becomes the command's error text. The group owns the
// settings; this step never connects, and leaves every other setting to the group.
#pragma once

#include <string>

#include "platform/tlssettings.h"

class CErrorText;
class CScriptEngine;

enum class ETlsSettingStep {
  notTls,  // not a TLS setting: the group reads it itself
  taken,   // stored and logged: the command is done
  failed,  // refused: the error text is set, the command fails
};

// `word` is the group's word as its setting log lines spell it ("FTP", "HTTP", "SMTP").
ETlsSettingStep TakeTlsSetting(const std::string& argument, STlsSettings& settings,
                               const char* word, CScriptEngine& engine, CErrorText& errorText);
