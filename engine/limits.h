// Group ids and the size limits every part of the engine enforces (a longer value is refused or
// cut as each caller documents, never copied past its limit). Constants only.
#pragma once

#include <cstddef>

constexpr int GROUP_NONE = -1;
constexpr int GROUP_REJECTED = 0;
constexpr int GROUP_FTP = 1;
constexpr int GROUP_SMTP = 2;
constexpr int GROUP_POPD = 3;
constexpr int GROUP_HTTP = 4;
constexpr int GROUP_SYS = 5;
constexpr int GROUP_PROMPT = 6;
constexpr int GROUP_DUN = 7;
constexpr int GROUP_WAIT = 8;

constexpr std::size_t MAX_LINE = 2047;      // a script or pending line
constexpr std::size_t MAX_COMMAND = 63;     // a command word (with its group in automation)
constexpr std::size_t MAX_ARGUMENT = 2047;  // an argument
constexpr std::size_t MAX_ERROR_TEXT = 1023;
constexpr std::size_t MAX_TAIL = 4095;      // the command-line tail
constexpr std::size_t MAX_PATH_TEXT = 2047; // the script path and each option value
constexpr std::size_t MAX_LOG_NAME = 1023;
constexpr std::size_t MAX_PATTERN_LIST = 127;  // a pattern or notpattern list
constexpr std::size_t MAX_WILDCARD = 255;   // a wildcard or a name given to MatchWildcard

constexpr const char* BANNER = "Orvex v0.9g";
