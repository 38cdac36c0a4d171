// The header and text encodings: encoded words that never split a character and decode back,
// folds that keep lines within 78 and unfold to the value, list entries that keep quoted commas,
// RFC 2231 continuations, quoted-printable lines, UTF-8 judged as mail readers judge it.
#include "groups/mail/mailheader.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Takes in six bits a character and gives out a byte once eight are held. "TQ==" gives 19 and 16,
// twelve bits, so 77 ("M") comes out and the four bits left are dropped. Every character before
// the "=" must be in the alphabet, so callers cut off the head and "?=" first.
std::string DecodeBase64(std::string_view text) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    value = (value << 6) | static_cast<unsigned>(alphabet.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xFF);
    }
  }
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2) {
    lines.push_back(text.substr(start, at - start));
  }
  return lines;
}

// Takes out the CR LF of each fold but keeps the space after it, so a blank that FoldHeader added
// stays in the result.
std::string Unfold(std::string text) {
  for (std::size_t at; (at = text.find("\r\n ")) != std::string::npos;) text.erase(at, 2);
  return text;
}

}  // namespace

TEST(MailHeader, EncodedWordsDecodeBackAndNeverSplitACharacter) {
  for (const std::string& text :
       {std::string("Grüße aus Köln"), std::string(100, 'x'), std::string("€") + std::string(40, 'a') + "日本語テキスト",
        std::string("caf\xe9 cr\xe8me")}) {
    // The 100-character ASCII text needs three words: beside the 10-character head and "?=", 54
    // characters are left, which hold 13 base64 groups or 39 bytes, so it is cut into 39, 39 and
    // 22.
    const std::string words = EncodeWords(text);
    std::string decoded;
    std::size_t start = 0;
    const bool utf8 = IsValidUtf8(text);
    while (start < words.size()) {
      std::size_t end = words.find(' ', start);
      if (end == std::string::npos) end = words.size();
      const std::string word = words.substr(start, end - start);
      EXPECT_LE(word.size(), 66u) << word;
      const std::string head = utf8 ? "=?utf-8?b?" : "=?iso-8859-1?b?";
      ASSERT_EQ(word.rfind(head, 0), 0u) << word;
      const std::string piece = DecodeBase64(word.substr(head.size(), word.size() - head.size() - 2));
      // Each word is checked by itself, since a character cut in two would still join up correctly
      // in `decoded`. Latin-1 text needs no such check: there a byte is a character.
      if (utf8) {
        EXPECT_TRUE(IsValidUtf8(piece)) << word;
      }
      decoded += piece;
      start = end + 1;
    }
    EXPECT_EQ(decoded, text);
  }
  EXPECT_EQ(HeaderText("plain words stay"), "plain words stay");
  EXPECT_EQ(HeaderText("=?utf-8?q?fake?="), EncodeWords("=?utf-8?q?fake?="));
  // 950 is past the longest word HeaderText leaves plain, 998 - 100 = 898.
  EXPECT_NE(HeaderText(std::string(950, 'y')).find("=?utf-8?b?"), std::string::npos);
}

TEST(MailHeader, Utf8IsJudgedAsReadersJudgeIt) {
  // The invalid ones, in order: a lead byte with nothing after it, a byte no sequence may start
  // with, an overlong form, a surrogate, a code point past U+10FFFF, and a Latin-1 byte that reads
  // as the lead of three.
  const struct {
    std::string text;
    bool valid;
  } cases[] = {{"ascii", true},           {"Jörg €", true},       {"\xF0\x9F\x98\x80", true},
               {"\xC3", false},           {"\xC0\xAF", false},   {"\xE0\x80\xAF", false},
               {"\xED\xA0\x80", false},   {"\xF4\x90\x80\x80", false}, {"caf\xe9", false}};
  for (const auto& c : cases) EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.text;
  EXPECT_STREQ(CharsetOf("caf\xe9"), "iso-8859-1");
}

TEST(MailHeader, EntriesKeepQuotedCommasAndNamesGetEncoded) {
  // The escaped quote does not close the quoted name, so the comma after it is no separator; the
  // empty piece between the two commas is dropped.
  EXPECT_EQ(SplitEntries("\"Müller, Jörg\" <j@x>, b@x,,\"a \\\" , b\" <c@x>"),
            (std::vector<std::string>{"\"Müller, Jörg\" <j@x>", " b@x", "\"a \\\" , b\" <c@x>"}));
  EXPECT_EQ(HeaderAddress(" \"Doe, John\" <john@x>"), " \"Doe, John\" <john@x>");
  EXPECT_EQ(HeaderAddress(" \"Müller, Jörg\" <j@x>"), " " + EncodeWords("Müller, Jörg") + " <j@x>");
  EXPECT_EQ(HeaderAddress("Zoë <z@x>"), EncodeWords("Zoë") + " <z@x>");
  EXPECT_EQ(HeaderAddressList("Zoë <z@x>,b@x"), EncodeWords("Zoë") + " <z@x>,b@x");
  // Non-ASCII text after the address is more of the name, so the line stays 7-bit.
  EXPECT_EQ(HeaderAddress("<j@x> José"), EncodeWords("José") + " <j@x>");
  EXPECT_EQ(HeaderAddress("Zoë <z@x> Möller "), EncodeWords("Zoë Möller") + " <z@x>");
  EXPECT_EQ(HeaderAddress("Zoë <z@x> (work)"), EncodeWords("Zoë") + " <z@x> (work)");
  EXPECT_EQ(HeaderAddress("Zoë <z@x> é <y@x>"), EncodeWords("Zoë") + " <z@x> é <y@x>");
}

TEST(MailHeader, FoldsKeepLinesShortAndUnfoldToTheValue) {
  std::string list;
  for (int i = 0; i < 60; ++i) list += (i ? ", " : "") + std::string("person") + std::to_string(i) + "@example.org";
  std::string packed;
  for (int i = 0; i < 60; ++i) packed += (i ? "," : "") + std::string("p") + std::to_string(i) + "@example.org";
  std::string words;
  // Fifteen words after "To: " fill exactly 78 columns, so the three blanks added in the last case
  // do not fit: they join the fifteenth word, and 73 + 8 = 81 sends both to the next line.
  for (int i = 0; i < 15; ++i) words += (i ? " " : "") + std::string("word");
  const struct {
    std::string value;
    bool addressList;
    // Left empty to skip the exact comparison; the one without blanks still runs.
    std::string unfolded;
  } cases[] = {
      {list, true, "To: " + list},
      // A comma with no blank after it gets one where the line folds.
      {packed, true, ""},
      {std::string("word ") + std::string(300, 'w') + " tail", false, ""},
      {"short", false, "To: short"},
      {"", false, "To: "},
      // Nothing after a last comma, blanks ending the value: no line of blanks alone.
      {list + ",", true, ""},
      {words + "   ", false, "To: " + words + "   "},
  };
  for (const auto& c : cases) {
    const std::string folded = FoldHeader("To", c.value, c.addressList);
    ASSERT_EQ(folded.substr(folded.size() - 2), "\r\n");
    for (const std::string& line : Lines(folded)) {
      // A line longer than 78 only where no fold point is left (the 300-character word).
      if (line.find(std::string(300, 'w')) == std::string::npos) {
        EXPECT_LE(line.size(), 78u) << line;
      }
      EXPECT_LE(line.size(), 998u);
      EXPECT_NE(line.find_first_not_of(" \t"), std::string::npos) << c.value;
    }
    const std::string unfolded = Unfold(folded.substr(0, folded.size() - 2));
    if (!c.unfolded.empty()) {
      EXPECT_EQ(unfolded, c.unfolded);
    }
    // Blanks are left out on both sides because folding the packed list adds some; what remains
    // shows that no text is lost, doubled or reordered.
    std::string squeezed;
    for (char ch : unfolded) if (ch != ' ') squeezed += ch;
    std::string expected = "To:" + c.value;
    std::erase(expected, ' ');
    EXPECT_EQ(squeezed, expected);
  }
}

TEST(MailHeader, FileNamesAsRfc2231Continuations) {
  EXPECT_EQ(FileNameParameter("name", "re\"port.txt"), "; name=\"report.txt\"");
  EXPECT_EQ(FileNameParameter("name", "a\\b.txt"), "; name=\"a\\\\b.txt\"");
  EXPECT_EQ(FileNameParameter("filename", "été.pdf"), "; filename*=utf-8''%C3%A9t%C3%A9.pdf");
  std::string longName;
  for (int i = 0; i < 40; ++i) longName += "é";
  // The value is 7 + 240 + 4 = 251 characters. A first cut at 60 would fall inside a %XX, so that
  // piece stops at 58; the others are 60, 60, 60 and 13.
  const std::string parameter = FileNameParameter("filename", longName + ".pdf");
  std::string joined;
  std::size_t at = 0;
  for (int index = 0; at < parameter.size(); ++index) {
    const std::string head = "; filename*" + std::to_string(index) + "*=";
    ASSERT_EQ(parameter.compare(at, head.size(), head), 0) << parameter;
    // Semicolons and blanks inside the value are percent-encoded, so "; " can only open the next
    // piece.
    std::size_t next = parameter.find("; ", at + head.size());
    if (next == std::string::npos) next = parameter.size();
    const std::string piece = parameter.substr(at + head.size(), next - at - head.size());
    EXPECT_LE(head.size() + piece.size(), 76u);
    ASSERT_GE(piece.size(), 2u);
    EXPECT_NE(piece.back(), '%');
    EXPECT_NE(piece[piece.size() - 2], '%');
    joined += piece;
    at = next;
  }
  std::string expected = "utf-8''";
  for (int i = 0; i < 40; ++i) expected += "%C3%A9";
  EXPECT_EQ(joined, expected + ".pdf");
}

TEST(MailHeader, QuotedPrintableLines) {
  const std::string text = ".start\r\nGrüße = \t\n" + std::string(200, 'a') + "\rend ";
  // A "." just after a soft break, alone on its line or not.
  for (const std::string& sample :
       {text, "\xe9" + std::string(72, 'a') + ".\r\nrest", std::string(75, 'a') + ".org"}) {
    // Both extra samples fill 75 columns before the ".", so the soft break falls right in front of
    // it. CR LF is appended because Lines leaves out a last line that does not end in one.
    for (const std::string& line : Lines(EncodeQuotedPrintable(sample) + "\r\n")) {
      EXPECT_LE(line.size(), 76u) << line;
      EXPECT_NE(line.rfind('.', 0), 0u) << line;
      for (char c : line) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
    }
  }
  const std::string encoded = EncodeQuotedPrintable(text);
  // The blank before the tab stays, as it does not end the line; the tab does and becomes =09. The
  // lone LF comes out as CR LF.
  EXPECT_EQ(encoded.rfind("=2Estart\r\nGr=C3=BC=C3=9Fe =3D =09\r\naaa", 0), 0u) << encoded;
  EXPECT_EQ(encoded.substr(encoded.size() - 8), "\r\nend=20");
  EXPECT_TRUE(IsSevenBitText("ascii\r\n" + std::string(998, 'x')));
  EXPECT_FALSE(IsSevenBitText(std::string(999, 'x')));
  EXPECT_FALSE(IsSevenBitText("Jörg"));
}

TEST(MailHeader, MessageIdsAreUniqueDotAtoms) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) seen.insert(MakeMessageId("client.test"));
  EXPECT_EQ(seen.size(), 1000u);
  EXPECT_NE(seen.begin()->find("@client.test>"), std::string::npos);
  const std::string fallback = MakeMessageId("a b\r\n<>");
  EXPECT_EQ(fallback.find_first_of(" \r\n", 1), std::string::npos);
  // Only host name characters survive, which leaves "ab"; as that is not empty, the machine's own
  // name is not used.
  EXPECT_NE(fallback.find("@ab>"), std::string::npos);
}
