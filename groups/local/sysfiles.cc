// The sys group's file sets: erase, copy and move of the files a wildcard finds, narrowed by
// the pattern and notpattern lists, one file at a time, stopping at the first failure.
#include <set>

#include "engine/scriptengine.h"
#include "groups/local/fileset.h"
#include "groups/local/sysgroup.h"
#include "platform/dirsearch.h"

int CSysGroup::FileSet(EFileOp op, const std::string& argument) {
  static const char* const kStatus[] = {"Erasing file(s) from %s", "Copying file(s) from %s",
                                        "Moving file(s) from %s"};
  static const char* const kNone[] = {"No files to delete using: %s\r\n",
                                      "No files to copy using: %s\r\n",
                                      "No files to move using: %s\r\n"};
  const int index = static_cast<int>(op);
  m_engine->SetStatusText(StringFormat(kStatus[index], argument.c_str()));
  const std::string prefix = DirectoryPrefix(argument);
  if (op == EFileOp::kErase) {
    m_engine->LogFormat(4, false, "Erase %s\r\n", argument.c_str());
  } else {
    m_engine->LogFormat(4, false, op == EFileOp::kCopy ? "Copy %s to %s\r\n" : "Move %s to %s\r\n",
                        argument.c_str(), m_destinationPath.c_str());
  }
  std::vector<SFoundFile> found = FindFiles(argument);
  if (found.empty()) {
    m_engine->LogFormat(4, false, kNone[index], argument.c_str());
    return Succeed();
  }
  // A move may write each target file only once: a second file would replace the first after
  // its source is already gone. A target is the same file when it has the same name, or when
  // another name leads to it (a link, or a file system that ignores case).
  std::set<std::string> movedTargets;
  std::set<SFileId> movedFiles;
  for (const SFoundFile& file : found) {
    if (file.isDirectory) continue;
    if (!m_engine->PassesFilter(m_pattern, m_notPattern, file.name)) continue;
    const std::string path = prefix + file.name;
    if (op == EFileOp::kErase) {
      m_engine->LogFormat(4, false, "Deleting file %s\r\n", path.c_str());
      if (!DeleteOneFile(path)) return 0;
      continue;
    }
    const std::string target = MakeTargetPath(m_destinationPath, file.name);
    SFileId id;
    if (op == EFileOp::kMove &&
        (!movedTargets.insert(target).second || (FileIdOf(target, id) && movedFiles.count(id)))) {
      m_engine->LogFormat(4, false, "Moving file %s to %s\r\n", path.c_str(), target.c_str());
      m_errorText->Format("Unable to copy file %s to %s Error: %s", path.c_str(), target.c_str(),
                          "The target already received a file of this set");
      return 0;
    }
    if (!CopyOneFile(path, target, op == EFileOp::kMove)) return 0;
    if (op == EFileOp::kMove && FileIdOf(target, id)) movedFiles.insert(id);
  }
  return Succeed();
}

int CSysGroup::CopyOneFile(const std::string& source, const std::string& target, bool move) {
  m_engine->LogFormat(4, false, move ? "Moving file %s to %s\r\n" : "Copying file %s to %s\r\n",
                      source.c_str(), target.c_str());
  std::string reason;
  if (!CopyOneFileData(source, target, reason)) {
    m_errorText->Format("Unable to copy file %s to %s Error: %s", source.c_str(), target.c_str(),
                        reason.c_str());
    return 0;
  }
  m_engine->ResetTransferDisplay();
  return move ? DeleteOneFile(source) : 1;
}

int CSysGroup::DeleteOneFile(const std::string& path) {
  std::string reason;
  if (DeleteOneFileAt(path, reason)) return 1;
  m_errorText->Format("Unable to delete file %s Error: %s", path.c_str(), reason.c_str());
  return 0;
}
