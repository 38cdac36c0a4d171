// The mail header encodings. Encoded words are at most 75 characters, never split a character,
// and decode back with a reference decoder to the text in its declared charset; header text,
// address lists and file-name parameters come out 7-bit and without a CR or LF of their own;
// folding only adds CR LF before a blank, keeps every address of a list and every byte of the
// value; RFC 2231 names and quoted-printable text decode back with reference decoders.
#include <cctype>
#include <string>
#include <vector>

#include "groups/mail/mailheader.h"
#include "groups/mail/smtptext.h"
#include "tests/fuzz/fuzzcheck.h"

namespace {

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool SevenBitOneLine(std::string_view text) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

// The words of EncodeWords decoded and joined; each checked for its form and length.
std::string DecodeWords(std::string_view words, std::string_view charset) {
  std::string out;
  std::size_t start = 0;
  while (start <= words.size()) {
    std::size_t end = words.find(' ', start);
    if (end == std::string_view::npos) end = words.size();
    std::string_view word = words.substr(start, end - start);
    std::string head = "=?" + std::string(charset) + "?b?";
    FUZZ_CHECK(word.size() <= 75);
    FUZZ_CHECK(word.compare(0, head.size(), head) == 0);
    FUZZ_CHECK(word.size() >= head.size() + 2 && word.substr(word.size() - 2) == "?=");
    std::string piece = DecodeBase64(word.substr(head.size(), word.size() - head.size() - 2));
    if (charset == "utf-8") FUZZ_CHECK(IsValidUtf8(piece));  // no character split
    out += piece;
    start = end + 1;
  }
  return out;
}

// A folded header back to one line: CR LF and the blank after it removed (a blank of the value
// stays, one added by the fold goes).
std::string Unfolded(const std::string& header) {
  FUZZ_CHECK(header.size() >= 2 && header.compare(header.size() - 2, 2, "\r\n") == 0);
  std::string body = header.substr(0, header.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\r') {
      FUZZ_CHECK(i + 2 < body.size() && body[i + 1] == '\n' &&
                 (body[i + 2] == ' ' || body[i + 2] == '\t'));
      ++i;
      continue;
    }
    FUZZ_CHECK(body[i] != '\n');
    out += body[i];
  }
  return out;
}

std::vector<std::string> Addresses(std::string_view list) {
  std::vector<std::string> addresses;
  for (std::string entry : SplitEntries(list)) {
    // The blank a fold adds after a comma is no part of the entry.
    entry.erase(0, entry.find_first_not_of(" \t"));
    if (entry.empty()) continue;
    // The reader takes no entry under three characters: "<a" stays "<a" once an empty name
    // before it is dropped, so the entry is padded and the padding cut off again.
    std::string address;
    ExtractAddress(entry + "   ", address);
    address.erase(address.find_last_not_of(' ') + 1);
    addresses.push_back(address);
  }
  return addresses;
}

// The value of `parameter` from FileNameParameter's text: quoted, or RFC 2231 in one piece or in
// continuations.
std::string DecodeParameter(std::string_view text, std::string_view parameter) {
  std::string quoted = "; " + std::string(parameter) + "=\"";
  if (text.compare(0, quoted.size(), quoted) == 0) {
    FUZZ_CHECK(text.back() == '"');
    std::string out;
    for (std::size_t i = quoted.size(); i + 1 < text.size(); ++i) {
      if (text[i] == '\\') ++i;
      else FUZZ_CHECK(text[i] != '"');
      out += text[i];
    }
    return out;
  }
  std::string encoded;
  std::size_t at = 0;
  for (int index = -1; at < text.size(); ++index) {
    std::string single = "; " + std::string(parameter) + "*=";
    std::string piece = "; " + std::string(parameter) + "*" + std::to_string(index + 1) + "*=";
    std::string_view head = index < 0 && text.compare(0, single.size(), single) == 0 ? single : piece;
    FUZZ_CHECK(text.compare(at, head.size(), head) == 0);
    at += head.size();
    std::size_t next = text.find("; ", at);
    if (next == std::string_view::npos) next = text.size();
    encoded += text.substr(at, next - at);
    at = next;
    if (head == single) break;
  }
  std::size_t quotes = encoded.find("''");
  FUZZ_CHECK(quotes != std::string::npos);
  std::string out;
  for (std::size_t i = quotes + 2; i < encoded.size(); ++i) {
    if (encoded[i] == '%') {
      FUZZ_CHECK(i + 2 < encoded.size() && Hex(encoded[i + 1]) >= 0 && Hex(encoded[i + 2]) >= 0);
      out += static_cast<char>(Hex(encoded[i + 1]) * 16 + Hex(encoded[i + 2]));
      i += 2;
    } else {
      out += encoded[i];
    }
  }
  return out;
}

std::string DecodeQuotedPrintable(const std::string& text) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    FUZZ_CHECK(line.size() <= 76 && (line.empty() || line[0] != '.'));
    bool soft = !line.empty() && line.back() == '=';
    if (soft) line.remove_suffix(1);
    for (std::size_t i = 0; i < line.size(); ++i) {
      auto c = static_cast<unsigned char>(line[i]);
      FUZZ_CHECK(c < 0x80 && c != '\n' && c != '\r');
      if (c == '=') {
        FUZZ_CHECK(i + 2 < line.size() && Hex(line[i + 1]) >= 0 && Hex(line[i + 2]) >= 0);
        out += static_cast<char>(Hex(line[i + 1]) * 16 + Hex(line[i + 2]));
        i += 2;
      } else {
        out += static_cast<char>(c);
      }
    }
    if (end < text.size() && !soft) out += "\r\n";
    start = end + 2;
  }
  return out;
}

// Every line end of a text made CR LF.
std::string CrLf(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\r\n";
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::string text = input.ConsumeRemainingBytesAsString();
  // Header values come from script lines and automation calls, which never carry a line break.
  std::string value;
  for (char c : text)
    if (c != '\r' && c != '\n' && c != '\0') value += c;

  std::string words = EncodeWords(value);
  if (!value.empty()) FUZZ_CHECK(DecodeWords(words, CharsetOf(value)) == value);

  std::string subject = HeaderText(value);
  FUZZ_CHECK(SevenBitOneLine(subject));
  if (subject != value) FUZZ_CHECK(DecodeWords(subject, CharsetOf(value)) == value);
  std::string folded = FoldHeader("Subject", subject, false);
  FUZZ_CHECK(Unfolded(folded) == "Subject: " + subject);

  // A list whose only 8-bit text is display names (before "<" or after ">") comes out 7-bit; an
  // address that is not ASCII is refused as a recipient before any header is sent.
  std::string list = HeaderAddressList(value);
  bool namesOnly = true;
  for (const std::string& entry : SplitEntries(value)) {
    std::size_t open = std::string::npos;
    for (std::size_t i = 0, quoted = 0; i < entry.size() && open == std::string::npos; ++i) {
      if (quoted && entry[i] == '\\') ++i;
      else if (entry[i] == '"') quoted = !quoted;
      else if (entry[i] == '<' && !quoted) open = i;
    }
    std::string address = open == std::string::npos ? entry : entry.substr(open);
    std::size_t close = address.find('>');
    if (open != std::string::npos && close != std::string::npos && close > 1 &&
        address.find_first_of("\"<>", close + 1) == std::string::npos) {
      address.resize(close + 1);
    }
    namesOnly = namesOnly && IsAscii(address);
  }
  FUZZ_CHECK(list.find_first_of("\r\n") == std::string::npos);
  if (namesOnly) FUZZ_CHECK(SevenBitOneLine(list));
  std::string foldedList = FoldHeader("To", list, true);
  Unfolded(foldedList);
  // The address reader knows no backslash escapes inside quotes, the list splitter does: their
  // readings part only there.
  if (value.find('\\') == std::string::npos) {
    FUZZ_CHECK(Addresses(list) == Addresses(value));
    FUZZ_CHECK(Addresses(Unfolded(foldedList).substr(4)) == Addresses(value));
  }

  // A file's name may hold anything but a NUL.
  std::string file;
  for (char c : text)
    if (c != '\0') file += c;
  std::string name = FileNameParameter("filename", file);
  FUZZ_CHECK(SevenBitOneLine(name));
  std::string expected = IsAscii(file) ? HeaderSafeName(file) : file;
  FUZZ_CHECK(DecodeParameter(name, "filename") == expected);

  std::string printable = EncodeQuotedPrintable(text);
  FUZZ_CHECK(DecodeQuotedPrintable(printable) == CrLf(text));
  return 0;
}
