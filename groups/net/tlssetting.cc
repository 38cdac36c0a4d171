/*
 * Turns the result of ReadTlsOption into the command's outcome: a stored setting is logged through
 * the engine, a refused one sets the error text, and anything else touches neither, so the group
 * can go on reading it.
 */
#include "groups/net/tlssetting.h"

#include "engine/errortext.h"
#include "engine/scriptengine.h"
#include "groups/net/tlsoptions.h"

ETlsSettingStep TakeTlsSetting(const std::string& argument, STlsSettings& settings,
                               const char* word, CScriptEngine& engine, CErrorText& errorText) {
  std::string said;
  switch (ReadTlsOption(argument, settings, said)) {
    case ETlsOption::taken:
      engine.LogFormat(6, false, "%s.Setting - %s\r\n", word, said.c_str());
      return ETlsSettingStep::taken;
    case ETlsOption::invalid:
      errorText.Set(said);
      return ETlsSettingStep::failed;
    case ETlsOption::other:
      break;
  }
  return ETlsSettingStep::notTls;
}
