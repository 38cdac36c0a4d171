/*
 * Asks for a script path on the terminal and completes partly typed paths from the folder they
 * point into. ChooseScript opens the dialog anew for each attempt, feeds it input until the editor
 * leaves its editing state, then closes it and turns that state into a result. PathCandidates is
 * handed to the dialog as its completer and reads the folder afresh on each call.
 */
#include "app/scriptchooser.h"

#include <dirent.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "groups/local/promptdialog.h"
#include "platform/file.h"
#include "platform/terminaltext.h"

std::vector<std::string> PathCandidates(const std::string& typed) {
  const std::size_t slash = typed.rfind('/');
  // The prefix keeps its slash so it can be glued back unchanged: "jobs/ni" splits into "jobs/"
  // and "ni", and "/ni" still searches the root.
  const std::string prefix = slash == std::string::npos ? std::string() : typed.substr(0, slash + 1);
  const std::string stem = slash == std::string::npos ? typed : typed.substr(slash + 1);
  std::vector<std::string> found;
  DIR* handle = ::opendir(prefix.empty() ? "." : prefix.c_str());
  if (!handle) return found;
  while (dirent* entry = ::readdir(handle)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (name[0] == '.' && (stem.empty() || stem[0] != '.')) continue;
    if (name.compare(0, stem.size(), stem) != 0) continue;
    std::string path = prefix + name;
    struct stat info {};
    // stat follows links, so a link to a folder gets the slash too, while a dangling link stays
    // listed without one.
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) path += '/';
    found.push_back(std::move(path));
  }
  ::closedir(handle);
  std::sort(found.begin(), found.end());
  return found;
}

std::string CompletePath(const std::string& typed) {
  std::vector<std::string> candidates = PathCandidates(typed);
  if (candidates.empty()) return typed;
  std::string common = candidates.front();
  for (const std::string& candidate : candidates) {
    std::size_t n = 0;
    while (n < common.size() && n < candidate.size() && common[n] == candidate[n]) ++n;
    // Shrinks with each candidate: "job.orx" and "jobs/" leave "job".
    common.resize(n);
  }
  return common.size() > typed.size() ? common : typed;
}

SScriptChoice ChooseScript(int cancelFd) {
  using EResult = SScriptChoice::EResult;
  SScriptChoice choice;
  choice.result = EResult::kNoTerminal;
  if (!::isatty(STDIN_FILENO)) return choice;
  CPromptDlg dialog;
  dialog.SetPrompt("Script: ");
  dialog.SetTitle("Orx - Select Script");
  dialog.SetCompleter(PathCandidates);
  std::string note;
  for (;;) {
    dialog.SetTexts(note + "Orx - Select Script (*.orx;*.txt)", std::string(), false);
    if (!dialog.Open("/dev/tty")) return choice;
    // The terminal has opened, so from here a plain return means dismissed, not kNoTerminal.
    choice.result = EResult::kDismissed;
    CLineEditor::EState state = CLineEditor::EState::kEditing;
    while (state == CLineEditor::EState::kEditing) {
      // A cancel signal only writes to its descriptor, so a blocking read would not notice it.
      pollfd ready[2] = {{dialog.Fd(), POLLIN, 0}, {cancelFd, POLLIN, 0}};
      int n = ::poll(ready, cancelFd >= 0 ? 2 : 1, -1);
      if (n < 0 && errno == EINTR) continue;
      // A failed poll ends like a cancel, and a signal wins over typing that is ready at the same
      // moment.
      if (n < 0 || (cancelFd >= 0 && (ready[1].revents & POLLIN))) {
        state = CLineEditor::EState::kInterrupt;
        break;
      }
      state = dialog.OnReadable();
    }
    const std::string typed = dialog.GetResult();
    dialog.Close();
    switch (state) {
      case CLineEditor::EState::kOk:
        if (typed.empty()) return choice;
        if (FileExistsAt(typed)) {
          choice.result = EResult::kChosen;
          choice.path = typed;
          return choice;
        }
        // The dialog is closed by now, so the refusal is carried into the next round's text.
        note = "No such file: " + typed + " - ";
        break;
      case CLineEditor::EState::kInterrupt:
        choice.result = EResult::kCancelled;
        return choice;
      default:
        return choice;
    }
  }
}
