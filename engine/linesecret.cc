#include "engine/linesecret.h"

#include <strings.h>

namespace {

bool IsWord(std::string_view text, const char* word) {
  std::string_view w(word);
  return text.size() == w.size() && strncasecmp(text.data(), word, w.size()) == 0;
}

}  // namespace

SLineSecret LineSecret(std::string_view command, std::string_view argument) {
  if (IsWord(command, "password")) return {std::string(argument), 0};
  if (IsWord(command, "quote") && argument.size() > 5 && argument[4] == ' ' &&
      (IsWord(argument.substr(0, 4), "PASS") || IsWord(argument.substr(0, 4), "ACCT"))) {
    return {std::string(argument.substr(5)), 1};
  }
  return {std::string(), 0};
}

SLineSecret LineSecretOfLine(std::string_view line) {
  std::size_t dot = line.find('.');
  if (dot == std::string_view::npos) return {std::string(), 0};
  std::string_view rest = line.substr(dot + 1);
  std::size_t blank = rest.find(' ');
  if (blank == std::string_view::npos) return {std::string(), 0};
  std::string_view argument = rest.substr(blank + 1);
  // The parser drops a CR and trailing blanks; the secret is what it will keep.
  std::size_t cr = argument.find('\r');
  if (cr != std::string_view::npos) argument = argument.substr(0, cr);
  while (argument.size() > 1 && argument.back() == ' ') argument.remove_suffix(1);
  return LineSecret(rest.substr(0, blank), argument);
}
