#include "groups/net/savedfile.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "engine/scriptengine.h"
#include "platform/replacefile.h"

std::string FullLocalPath(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  std::string folder(4096, '\0');
  if (::getcwd(folder.data(), folder.size()) == nullptr) return path;
  folder.resize(std::strlen(folder.c_str()));
  std::string_view rest(path);
  if (rest.substr(0, 2) == "./") rest.remove_prefix(2);
  return folder + (folder.back() == '/' ? "" : "/") + std::string(rest);
}

void ReportSavedFile(CScriptEngine& engine, const CReplaceFile& file) {
  std::string path = FullLocalPath(file.Target());
  engine.LogFormat(4, false, "Saved %llu bytes to %s\r\n",
                   static_cast<unsigned long long>(file.Written()), path.c_str());
  engine.RecordTransfer(path, file.Written(), true);
}
