// Which part of a command line is a secret, as the group's row in the group table names it (the
// value of `ftp.password`, the text after PASS or ACCT of `ftp.quote`, the value lines of the
// prompt group give to a token that a password line uses). The rule holds however the line is
// spelled (a tab or several blanks after the command word, blanks before PASS). Pure functions;
// registering and masking are the engine's.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The variable tokens that password lines of the script use: their values are secrets.
struct SSecretTokens {
  bool cl[5] = {false, false, false, false, false};  // %1% .. %5%
  bool prompt[3] = {false, false, false};            // %PROMPT1% .. %PROMPT3%
};

struct SLineSecret {
  std::size_t at = std::string_view::npos;  // where the masked value begins; npos: none
  std::string secret;                       // the value as the command will use it
  bool Found() const { return at != std::string_view::npos; }
};

// `rest` is a line after "group.": the command word, its separator and the argument. The value
// runs from `at` to the end of `rest`.
SLineSecret FindLineSecret(int group, std::string_view rest, const SSecretTokens* tokens = nullptr);

// The same for a whole line "group.command argument" (a pending line); `at` counts from the
// line's start.
SLineSecret FindLineSecretOfLine(std::string_view line, const SSecretTokens* tokens = nullptr);

// For the text `ftp.quote` sends: where the secret after PASS or ACCT begins, or npos.
std::size_t QuotedSecretAt(std::string_view text);

// Adds to `tokens` the tokens that the value of a password line holds; true when there is one.
bool MarkSecretTokens(std::string_view value, SSecretTokens& tokens);

// The group id of a group word (without regard to case), 0 when none.
int GroupOfWord(std::string_view word);
