// ChooseScript: the script chooser on an interactive terminal. The prompt's dialog and line
// editor, titled "Orx - Select Script", ask for a path with file-name completion as a shell has
// it (Tab completes the common part, a second Tab lists the candidates) and take only an existing
// file; an empty answer, Ctrl-D or Esc dismisses it, Ctrl-C (or a signal on `cancelFd`, the run's
// signal descriptor) cancels. It owns the terminal only while it asks and restores it after.
#pragma once

#include <string>
#include <vector>

struct SScriptChoice {
  enum class EResult { kChosen, kDismissed, kCancelled, kNoTerminal };
  EResult result = EResult::kDismissed;
  std::string path;  // the chosen script
};

SScriptChoice ChooseScript(int cancelFd = -1);

// What a partly typed path may become: the matching entries of its folder, sorted, each a
// folder with "/" after it; names beginning with "." only when the typed name does. For tests.
std::vector<std::string> PathCandidates(const std::string& typed);
// The longest common extension of those candidates (the typed text when there is none).
std::string CompletePath(const std::string& typed);
