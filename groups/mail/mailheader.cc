#include "groups/mail/mailheader.h"

#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <random>

#include "groups/mail/mimemessage.h"
#include "groups/mail/smtptext.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The length of the UTF-8 sequence `lead` begins, 0 when it begins none.
std::size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Where each top-level comma of an address list stands (commas inside double quotes belong to
// a display name).
std::vector<std::size_t> CommasOf(std::string_view list) {
  std::vector<std::size_t> commas;
  bool quoted = false;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const char c = list[i];
    if (quoted && c == '\\' && i + 1 < list.size()) {
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      commas.push_back(i);
    }
  }
  return commas;
}

// The list cut at its top-level commas, each piece as written; empty pieces kept.
std::vector<std::string_view> Segments(std::string_view list) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t comma : CommasOf(list)) {
    pieces.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  pieces.push_back(list.substr(start));
  return pieces;
}

// Pieces of `text`, each after the first starting at a blank, so a fold can come before each.
void SplitAtBlanks(std::string_view text, std::vector<std::string>& tokens) {
  std::size_t start = 0;
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (IsBlank(text[i]) && !IsBlank(text[i - 1])) {
      tokens.emplace_back(text.substr(start, i - start));
      start = i;
    }
  }
  tokens.emplace_back(text.substr(start));
}

bool IsAttributeChar(unsigned char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

const char kHex[] = "0123456789ABCDEF";

}  // namespace

bool IsAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool IsValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = SequenceLength(lead);
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    if (length >= 3) {
      const unsigned char second = static_cast<unsigned char>(text[i + 1]);
      // Overlong forms, surrogates and code points past U+10FFFF.
      if (lead == 0xE0 && second < 0xA0) return false;
      if (lead == 0xED && second > 0x9F) return false;
      if (lead == 0xF0 && second < 0x90) return false;
      if (lead == 0xF4 && second > 0x8F) return false;
    }
    i += length;
  }
  return true;
}

const char* CharsetOf(std::string_view text) {
  return IsValidUtf8(text) ? "utf-8" : "iso-8859-1";
}

std::string EncodeWords(std::string_view text) {
  const bool utf8 = IsValidUtf8(text);
  const std::string head = std::string("=?") + (utf8 ? "utf-8" : "iso-8859-1") + "?b?";
  // At most 66 characters a word (75 are allowed), so the first fits beside "Subject: " in 78.
  const std::size_t perWord = (66 - head.size() - 2) / 4 * 3;
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t take = std::min(perWord, text.size() - at);
    // A character never splits across two words.
    if (utf8) {
      while (take > 0 && at + take < text.size() &&
             (static_cast<unsigned char>(text[at + take]) & 0xC0) == 0x80) {
        --take;
      }
    }
    if (!out.empty()) out += ' ';
    out += head;
    EncodeBase64(reinterpret_cast<const unsigned char*>(text.data()) + at, take, out);
    out += "?=";
    at += take;
    if (take == 0) break;
  }
  return out;
}

std::string HeaderText(std::string_view text) {
  // Text that looks like an encoded word would be decoded by readers: it is encoded itself.
  if (!IsAscii(text) || text.find("=?") != std::string_view::npos) return EncodeWords(text);
  std::size_t word = 0;
  for (char c : text) {
    word = IsBlank(c) ? 0 : word + 1;
    if (word > kMaxWireLine - 100) return EncodeWords(text);
  }
  return std::string(text);
}

std::vector<std::string> SplitEntries(std::string_view list) {
  std::vector<std::string> entries;
  for (std::string_view piece : Segments(list)) {
    if (!piece.empty()) entries.emplace_back(piece);
  }
  return entries;
}

std::string HeaderAddress(std::string_view entry) {
  if (IsAscii(entry)) return std::string(entry);
  bool quoted = false;
  std::size_t open = std::string_view::npos;
  for (std::size_t i = 0; i < entry.size() && open == std::string_view::npos; ++i) {
    if (quoted && entry[i] == '\\') {
      ++i;
    } else if (entry[i] == '"') {
      quoted = !quoted;
    } else if (entry[i] == '<' && !quoted) {
      open = i;
    }
  }
  if (open == std::string_view::npos) return std::string(entry);  // no name to encode
  std::size_t lead = 0;
  while (lead < open && IsBlank(entry[lead])) ++lead;
  std::string_view name = entry.substr(lead, open - lead);
  while (!name.empty() && IsBlank(name.back())) name.remove_suffix(1);
  std::string plain;
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
    for (std::size_t i = 1; i + 1 < name.size(); ++i) {
      if (name[i] == '\\' && i + 2 < name.size()) ++i;
      plain += name[i];
    }
  } else {
    plain = name;
  }
  // Plain words after the address that are not ASCII would go out raw: they are read as more of
  // the name. Text holding quotes or angle brackets stays as written, so no address leaves it.
  std::string_view address = entry.substr(open);
  if (std::size_t close = address.find('>'); close != std::string_view::npos) {
    std::string_view after = address.substr(close + 1);
    if (close > 1 && !IsAscii(after) && after.find_first_of("\"<>") == std::string_view::npos) {
      while (!after.empty() && IsBlank(after.front())) after.remove_prefix(1);
      while (!after.empty() && IsBlank(after.back())) after.remove_suffix(1);
      if (!plain.empty()) plain += ' ';
      plain += after;
      address = address.substr(0, close + 1);
    }
  }
  std::string out(entry.substr(0, lead));
  if (!plain.empty()) out += EncodeWords(plain) + " ";
  out += address;
  return out;
}

std::string HeaderAddressList(std::string_view list) {
  std::string out;
  bool first = true;
  for (std::string_view piece : Segments(list)) {
    if (!first) out += ',';
    first = false;
    out += HeaderAddress(piece);
  }
  return out;
}

std::string FoldHeader(std::string_view name, std::string_view value, bool addressList) {
  std::vector<std::string> tokens;
  if (addressList) {
    const std::vector<std::string_view> pieces = Segments(value);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      std::string piece(pieces[i]);
      if (i + 1 < pieces.size()) piece += ',';
      // An entry too long for a line of its own folds at its blanks too.
      if (piece.size() > kFoldAt - 2) {
        SplitAtBlanks(piece, tokens);
      } else {
        tokens.push_back(std::move(piece));
      }
    }
  } else {
    SplitAtBlanks(value, tokens);
  }
  // Blanks alone (the empty entry after a last comma, blanks ending the value) go with the
  // piece before them: a line of blanks only is no header line.
  std::vector<std::string> pieces;
  for (std::string& token : tokens) {
    if (!pieces.empty() && token.find_first_not_of(" \t") == std::string::npos)
      pieces.back() += token;
    else
      pieces.push_back(std::move(token));
  }
  tokens.swap(pieces);
  std::string out = std::string(name) + ":";
  std::size_t line = out.size();
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    std::string token = tokens[i];
    if (i == 0) token.insert(0, 1, ' ');
    // Never before the first piece: readers would show the blank of that fold.
    if (i > 0 && line + token.size() > kFoldAt && line > 1) {
      out += "\r\n";
      line = 0;
      if (!IsBlank(token[0])) {
        out += ' ';
        line = 1;
      }
    }
    out += token;
    line += token.size();
  }
  out += "\r\n";
  return out;
}

std::string FileNameParameter(std::string_view parameter, std::string_view name) {
  if (IsAscii(name)) {
    std::string quoted;
    for (char c : HeaderSafeName(name)) {
      if (c == '\\') quoted += '\\';  // inside quotes a backslash escapes the next character
      quoted += c;
    }
    return "; " + std::string(parameter) + "=\"" + quoted + "\"";
  }
  std::string value = std::string(CharsetOf(name)) + "''";
  for (char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (IsAttributeChar(u)) {
      value += c;
    } else {
      value += '%';
      value += kHex[u >> 4];
      value += kHex[u & 15];
    }
  }
  const std::string single = "; " + std::string(parameter) + "*=" + value;
  if (single.size() <= kFoldAt - 2) return single;
  // Continuations of at most 60 characters, never splitting a %XX.
  std::string out;
  std::size_t at = 0;
  for (int index = 0; at < value.size(); ++index) {
    std::size_t take = std::min<std::size_t>(60, value.size() - at);
    for (std::size_t back = 1; back <= 2 && back <= take; ++back) {
      if (value[at + take - back] == '%') {
        take -= back;
        break;
      }
    }
    out += "; " + std::string(parameter) + "*" + std::to_string(index) + "*=" +
           value.substr(at, take);
    at += take;
  }
  return out;
}

std::string EncodeQuotedPrintable(std::string_view text) {
  std::string out;
  std::size_t line = 0;
  auto put = [&](std::string_view piece) {
    // A soft break keeps every line within 76 characters, its "=" included.
    if (line + piece.size() > 75) {
      out += "=\r\n";
      line = 0;
      // A "." the break leaves opening a line is encoded too: alone, it would end the DATA.
      if (piece == ".") piece = "=2E";
    }
    out += piece;
    line += piece.size();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\r\n";
      line = 0;
      continue;
    }
    const bool atLineEnd = i + 1 == text.size() || text[i + 1] == '\r' || text[i + 1] == '\n';
    const bool plain = (c >= 33 && c <= 126 && c != '=' && !(c == '.' && line == 0)) ||
                       ((c == ' ' || c == '\t') && !atLineEnd);
    if (plain) {
      const char one = static_cast<char>(c);
      put(std::string_view(&one, 1));
    } else {
      const char escaped[3] = {'=', kHex[c >> 4], kHex[c & 15]};
      put(std::string_view(escaped, 3));
    }
  }
  return out;
}

bool IsSevenBitText(std::string_view text) {
  std::size_t line = 0;
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x80 || u == 0) return false;
    line = c == '\r' || c == '\n' ? 0 : line + 1;
    if (line > kMaxWireLine) return false;
  }
  return true;
}

std::string MakeMessageId(std::string_view domain) {
  static std::atomic<unsigned> s_count{0};
  static std::mt19937_64 s_random{std::random_device{}()};
  static std::atomic_flag s_lock = ATOMIC_FLAG_INIT;
  while (s_lock.test_and_set()) {
  }
  const unsigned long long random = s_random();
  s_lock.clear();

  // Only the characters of a host name, so the id stays one dot-atom whatever HELO says.
  auto hostChars = [](std::string_view text) {
    std::string host;
    for (char c : text) {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
          c == '.' || c == '-') {
        host += c;
      }
    }
    return host;
  };
  std::string host = hostChars(domain);
  if (host.empty()) {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) == 0) host = hostChars(name);
    if (host.empty()) host = "localhost";
  }
  timeval now{};
  gettimeofday(&now, nullptr);
  char text[128];
  std::snprintf(text, sizeof text, "<%lld.%06ld.%d.%u.%016llx@", static_cast<long long>(now.tv_sec),
                static_cast<long>(now.tv_usec), static_cast<int>(::getpid()), s_count++, random);
  return text + host + ">";
}
