#include "groups/net/savedfile.h"

#include <string>

#include "engine/scriptengine.h"
#include "platform/currentdir.h"
#include "platform/replacefile.h"

void ReportSavedFile(CScriptEngine& engine, const CReplaceFile& file) {
  std::string path = FullPath(file.Target());
  engine.LogFormat(4, false, "Saved %llu bytes to %s\r\n",
                   static_cast<unsigned long long>(file.Written()), path.c_str());
  engine.RecordTransfer(path, file.Written(), true);
}
