// The one wildcard algorithm: "*" any run, "?" one character, other characters themselves,
// compared without regard to case, with full backtracking. No dot or empty-pattern rules here:
// the engine and the directory search add their own on top. Pure function.
#pragma once

#include <string_view>

bool WildcardMatch(std::string_view pattern, std::string_view name);
