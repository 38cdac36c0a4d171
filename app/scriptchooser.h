// ChooseScript: the script chooser on an interactive terminal. A line editor titled
// "Orx - Select Script" asks for a path with file-name completion (Tab) and takes only an
// existing file; an empty answer, Ctrl-D or Esc dismisses it. Without a terminal it is
// dismissed at once, and so it is when `cancelFd` (the run's signal descriptor) becomes readable.
// It owns the terminal only while it asks and restores its mode after.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The chosen path, or nothing when dismissed.
std::optional<std::string> ChooseScript(int cancelFd = -1);

// Completion of a partly typed path: the longest common extension of the matching entries
// ("/" added after a single folder). Exposed for tests.
std::string CompletePath(const std::string& typed);
