// The text of a network group's step that a stream's failure ended: "Network error OnAsync N,
// WORDS" (a notice) or "Network error CALL() N, WORDS" (a call), and after it in parentheses what the stream layer knows more (for a connect that
// failed at every address: the host, the port and the last address tried). A pure function.
#pragma once

#include <string>

struct SStreamError;

std::string StreamErrorText(const SStreamError& error);
// The same for a call that failed at once: "Network error CALL() N, WORDS (...)".
std::string StreamCallErrorText(const SStreamError& error);
