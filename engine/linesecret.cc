#include "engine/linesecret.h"

#include "engine/grouptable.h"
#include "platform/nocase.h"

namespace {

bool IsWord(std::string_view text, const char* word) { return EqualsNoCase(text, word); }

bool IsGap(char c) { return c == ' ' || c == '\t'; }

std::size_t SkipGaps(std::string_view text, std::size_t at) {
  while (at < text.size() && IsGap(text[at])) ++at;
  return at;
}

// The value as the parser keeps it: up to a CR, without blanks at its end.
std::string Value(std::string_view text) {
  // The CR goes first, so that blanks standing before it are at the end and get trimmed too: "abc
  // \r" gives "abc".
  std::size_t cr = text.find('\r');
  if (cr != std::string_view::npos) text = text.substr(0, cr);
  while (!text.empty() && IsGap(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// "cl3" / "default2": the number after the stem, 0 when the word is not one.
int Numbered(std::string_view word, const char* stem, int highest) {
  std::string_view s(stem);
  // Exactly one character may follow the stem. With stem "cl" and highest 5, "cl3" gives 3, while
  // "cl6" and "cl12" give 0.
  if (word.size() != s.size() + 1 || !StartsWithNoCase(word, s)) return 0;
  char digit = word.back();
  return digit >= '1' && digit < '1' + highest ? digit - '0' : 0;
}

SLineSecret ValueFrom(std::string_view rest, std::size_t at) {
  if (at >= rest.size()) return {};
  std::string secret = Value(rest.substr(at));
  // A value of blanks alone is no secret, so a result that is Found always holds a non-empty text.
  if (secret.empty()) return {};
  return {at, std::move(secret)};
}

}  // namespace

int GroupOfWord(std::string_view word) {
  const SGroupRow* row = FindGroupWord(word);
  return row ? row->id : 0;
}

std::size_t QuotedSecretAt(std::string_view text) {
  std::size_t word = SkipGaps(text, 0);
  if (text.size() < word + 4) return std::string_view::npos;
  std::string_view verb = text.substr(word, 4);
  if (!IsWord(verb, "PASS") && !IsWord(verb, "ACCT")) return std::string_view::npos;
  // The verb must end here: "PASSIVE" is refused. A bare "PASS" passes and yields the text's
  // length, which ValueFrom then turns into no secret.
  if (text.size() > word + 4 && !IsGap(text[word + 4])) return std::string_view::npos;
  return SkipGaps(text, word + 4);
}

SLineSecret FindLineSecret(int group, std::string_view rest, const SSecretTokens* tokens) {
  const SGroupRow* row = FindGroup(group);
  if (!row) return {};
  std::size_t end = 0;
  while (end < rest.size() && !IsGap(rest[end])) ++end;
  std::string_view command = rest.substr(0, end);
  std::size_t value = SkipGaps(rest, end);
  for (const SSecretCommand& secret : row->secrets) {
    switch (secret.part) {
      case ESecretPart::argument:
        if (IsWord(command, secret.command)) return ValueFrom(rest, value);
        break;
      case ESecretPart::afterLoginVerb:
        if (IsWord(command, secret.command)) {
          std::size_t at = QuotedSecretAt(rest.substr(end));
          return at == std::string_view::npos ? SLineSecret{} : ValueFrom(rest, end + at);
        }
        break;
      case ESecretPart::commandLineToken: {
        int cl = Numbered(command, secret.command, 5);
        if (cl && tokens && tokens->cl[cl - 1]) return ValueFrom(rest, value);
        break;
      }
      case ESecretPart::settingValue: {
        if (!IsWord(command, secret.command) || !secret.name) break;
        // As the setting parser reads it: the name, "=" at once, blanks after it skipped.
        std::string_view name(secret.name);
        if (rest.size() < value + name.size() + 1 ||
            !EqualsNoCase(rest.substr(value, name.size()), name) ||
            rest[value + name.size()] != '=') {
          break;
        }
        return ValueFrom(rest, SkipGaps(rest, value + name.size() + 1));
      }
      case ESecretPart::promptToken: {
        int preset = Numbered(command, secret.command, 3);
        if (preset && tokens && tokens->prompt[preset - 1]) return ValueFrom(rest, value);
        break;
      }
    }
  }
  return {};
}

SLineSecret FindLineSecretOfLine(std::string_view line, const SSecretTokens* tokens) {
  std::size_t dot = line.find('.');
  if (dot == std::string_view::npos) return {};
  int group = GroupOfWord(line.substr(0, dot));
  SLineSecret found = FindLineSecret(group, line.substr(dot + 1), tokens);
  // Only a real offset is moved; npos must stay as it is to mean none. For "ftp.password abc" the
  // value is at 9 in the rest and at 13 in the line.
  if (found.Found()) found.at += dot + 1;
  return found;
}

bool MarkSecretTokens(std::string_view value, SSecretTokens& tokens) {
  bool any = false;
  // Goes on from the next percent sign after a hit, so one value can mark several tokens. "%3%"
  // sets cl[2]; in "%PROMPT2%" the digit stands 7 after the sign and sets prompt[1]. The length is
  // tested before any character is read.
  for (std::size_t p = value.find('%'); p != std::string_view::npos; p = value.find('%', p + 1)) {
    if (p + 2 < value.size() && value[p + 2] == '%' && value[p + 1] >= '1' && value[p + 1] <= '5') {
      tokens.cl[value[p + 1] - '1'] = true;
      any = true;
    } else if (p + 8 < value.size() && (value[p + 1] == 'P' || value[p + 1] == 'p') &&
               value[p + 7] >= '1' && value[p + 7] <= '3') {
      tokens.prompt[value[p + 7] - '1'] = true;
      any = true;
    }
  }
  return any;
}
