// The sys group's file sets: erase, copy and move of the files a wildcard finds, narrowed by
// the pattern and notpattern lists, one file at a time, stopping at the first failure.
#include <memory>
#include <set>

#include "engine/dialog.h"
#include "engine/scriptengine.h"
#include "groups/local/filecopy.h"
#include "groups/local/fileset.h"
#include "groups/local/sysgroup.h"
#include "platform/dirsearch.h"
#include "platform/messageloop.h"

// What a copy or move of a set has left to do; the group owns it alone.
struct CSysGroup::SCopyRun {
  std::vector<std::string> names;  // those of the set that pass the pattern lists, in order
  std::size_t next = 0;
  std::string prefix;
  bool move = false;
  std::set<std::string> movedTargets;
  std::set<SFileId> movedFiles;
  CFileCopy copy;  // the file under way
  std::string source;
  std::string target;
};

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
  if (op == EFileOp::kErase) {
    for (const SFoundFile& file : found) {
      if (file.isDirectory) continue;
      if (!m_engine->PassesFilter(m_pattern, m_notPattern, file.name)) continue;
      const std::string path = prefix + file.name;
      m_engine->LogFormat(4, false, "Deleting file %s\r\n", path.c_str());
      if (!DeleteOneFile(path)) return 0;
    }
    return Succeed();
  }
  auto run = std::make_shared<SCopyRun>();
  run->move = op == EFileOp::kMove;
  run->prefix = prefix;
  for (const SFoundFile& file : found) {
    if (file.isDirectory) continue;
    if (m_engine->PassesFilter(m_pattern, m_notPattern, file.name)) run->names.push_back(file.name);
  }
  m_copyRun = std::move(run);
  ContinueCopies();
  return 1;
}

// A large set is copied a slice at a time, each slice a task of its own, so the panel, signals
// and everything else on the loop keep their turn between slices.
void CSysGroup::ContinueCopies() {
  std::shared_ptr<SCopyRun> run = m_copyRun;
  for (int files = 0; files < kCopyFilesPerSlice;) {
    if (!run->copy.IsOpen()) {
      if (run->next == run->names.size()) {
        m_copyRun.reset();
        Succeed();
        return;
      }
      if (!StartCopy(*run)) return FailCopies();
    }
    std::string reason;
    CFileCopy::EStep step = run->copy.Step(kCopyBytesPerSlice, reason);
    if (step == CFileCopy::EStep::more) break;
    // A move's copy is durable before its source goes.
    if (step == CFileCopy::EStep::failed || !run->copy.Finish(run->move, reason)) {
      m_errorText->Format("Unable to copy file %s to %s Error: %s", run->source.c_str(),
                          run->target.c_str(), reason.c_str());
      return FailCopies();
    }
    m_engine->ResetTransferDisplay();
    if (run->move) {
      if (!DeleteOneFile(run->source)) return FailCopies();
      SFileId id;
      if (FileIdOf(run->target, id)) run->movedFiles.insert(id);
    }
    ++files;
  }
  std::weak_ptr<SCopyRun> weak = run;
  m_dialog->Loop().PostTask([this, weak] {
    // The group owns the run alone: a run still there means the group is too.
    if (std::shared_ptr<SCopyRun> alive = weak.lock(); alive && alive == m_copyRun) {
      ContinueCopies();
    }
  });
}

bool CSysGroup::StartCopy(SCopyRun& run) {
  const std::string& name = run.names[run.next++];
  run.source = run.prefix + name;
  run.target = MakeTargetPath(m_destinationPath, name);
  const char* source = run.source.c_str();
  const char* target = run.target.c_str();
  // A move may write each target file only once: a second file would replace the first after
  // its source is already gone. A target is the same file when it has the same name, or when
  // another name leads to it (a link, or a file system that ignores case), or led to it before
  // the first file replaced it.
  SFileId id;
  if (run.move) {
    bool known = FileIdOf(run.target, id);
    if (!run.movedTargets.insert(run.target).second || (known && run.movedFiles.count(id))) {
      m_engine->LogFormat(4, false, "Moving file %s to %s\r\n", source, target);
      m_errorText->Format("Unable to copy file %s to %s Error: %s", source, target,
                          "The target already received a file of this set");
      return false;
    }
    if (known) run.movedFiles.insert(id);
  }
  m_engine->LogFormat(4, false, run.move ? "Moving file %s to %s\r\n" : "Copying file %s to %s\r\n",
                      source, target);
  std::string reason;
  if (!run.copy.Open(run.source, run.target, reason)) {
    m_errorText->Format("Unable to copy file %s to %s Error: %s", source, target, reason.c_str());
    return false;
  }
  return true;
}

void CSysGroup::FailCopies() {
  m_copyRun.reset();  // the file under way loses its temporary file; its source is untouched
  m_done.Fail();
}

void CSysGroup::StopCopies() { m_copyRun.reset(); }

int CSysGroup::DeleteOneFile(const std::string& path) {
  std::string reason;
  if (DeleteOneFileAt(path, reason)) return 1;
  m_errorText->Format("Unable to delete file %s Error: %s", path.c_str(), reason.c_str());
  return 0;
}
