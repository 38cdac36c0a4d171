// CMimeMessage: the parts of a multipart/mixed message (attached files and the message text) and
// the two message header lines that go with them; CMimeBodyReader encodes the body of a prepared
// message piece by piece as it is sent: every file in base64 lines of 76 characters, the text as
// it is when it is 7-bit, else quoted-printable in its charset. The message
// owns its copies of the paths and types, never the files, which it never writes or deletes; the
// reader holds one open part and one buffer, so no part is held in memory or copied to disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/uniquefd.h"

// The standard base64 alphabet, also the characters of a boundary's random tail.
extern const char kBase64Alphabet[];

// Appends the base64 form of `length` bytes to `out` ("=" pads a last group of one or two).
void EncodeBase64(const unsigned char* data, std::size_t length, std::string& out);
// The base64 form of `text`, in one piece.
std::string Base64Of(std::string_view text);

// A boundary of `length` characters: "Mark=_", the UTC date and time down to the millisecond,
// then random characters of the alphabet but "/". Two calls never return the same text.
// Lengths from 20 to 70; empty for others.
std::string MakeBoundary(std::size_t length = 25);

class CMimeMessage {
 public:
  enum : int {
    kOk = 0,
    kNoParts = -1,
    kPartUnreadable = -4,  // a part's file cannot be opened or read
  };

  struct SPart {
    std::string path;  // empty for the text part
    std::optional<std::string> contentType;
    bool IsText() const { return path.empty(); }
  };

  // 0, or -1 when the file cannot be opened for reading now. The part goes to the end.
  int AddPart(const std::string& path, std::optional<std::string> contentType = std::nullopt);
  // The message text becomes a part here, once; later calls keep its first place.
  void AddTextPart();
  bool HasTextPart() const;
  // Forgets the parts with this path.
  void RemovePart(const std::string& path);

  // A new boundary and header lines for a message whose text is `text`; checks that every part's
  // file opens and gives the body's size in `bodySize`. kNoParts (nothing changed) without parts;
  // kPartUnreadable with the header lines as they were.
  int Prepare(std::string_view text, std::uint64_t& bodySize);
  // The file of the part that failed the last Prepare.
  const std::string& UnreadablePath() const { return m_unreadable; }
  // The prepared text may stand as it is on the wire (ASCII, no line over 998 bytes).
  bool TextIsSevenBit() const { return m_textSevenBit; }

  std::size_t GetHeaderLineCount() const { return m_headerLines.size(); }
  // The line with its CR LF; empty when the index is out of range.
  std::string GetHeaderLine(std::size_t index) const;
  const std::string& Boundary() const { return m_boundary; }
  const std::vector<SPart>& Parts() const { return m_parts; }
  std::size_t PartCount() const { return m_parts.size(); }
  void Clear();

  // The name a part shows: its path after the last "/".
  static std::string PartName(std::string_view path);
  // The lines that open a part, from the boundary to the blank line.
  std::string PartHead(const SPart& part) const;

 private:
  std::vector<SPart> m_parts;
  std::vector<std::string> m_headerLines;
  std::string m_boundary;
  // The text part as it goes out (line ends CR LF, dot-stuffed when 7-bit), made by Prepare.
  std::string m_textBody;
  bool m_textSevenBit = true;
  std::string m_textCharset;
  std::string m_unreadable;

  friend class CMimeBodyReader;
};

// Encodes the body of a prepared message: the parts in order, each opened when its turn comes.
// It borrows the message, which must outlive it and stay unchanged.
class CMimeBodyReader {
 public:
  explicit CMimeBodyReader(const CMimeMessage& message) : m_message(message) {}

  // Appends at least `want` bytes of the body to `out` (fewer only at its end): kOk, kEnd once the
  // whole body is in `out`, or CMimeMessage::kPartUnreadable.
  static constexpr int kEnd = 1;
  int Read(std::string& out, std::size_t want);
  // The file of the part that failed a Read.
  std::string UnreadablePath() const {
    return m_part < m_message.Parts().size() ? m_message.Parts()[m_part].path : std::string();
  }

 private:
  int ReadPart(std::string& out, std::size_t want, std::size_t start);

  const CMimeMessage& m_message;
  std::size_t m_part = 0;
  bool m_inPart = false;  // the head of m_part is out, its content goes on
  bool m_done = false;
  CUniqueFd m_file;
  std::uint64_t m_textAt = 0;
  std::vector<unsigned char> m_input;
  std::size_t m_carry = 0;  // bytes read that make no whole line yet
};
