// The text of a network group's step that a stream's failure ended: "Network error OnAsync N,
// WORDS", and after it in parentheses what the stream layer knows more (for a connect that
// failed at every address: the host, the port and the last address tried). A pure function.
#pragma once

#include <string>

struct SStreamError;

std::string StreamErrorText(const SStreamError& error);
