// CMimeMessage: turns a list of part files into the body of a multipart/mixed message, every
// part in base64 lines of 76 characters, and makes the two message header lines that go with
// it. It owns its copies of the paths and types, not the part files, which it never deletes;
// parts are streamed through fixed buffers, so no part is held in memory whatever its size.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The standard base64 alphabet, also the characters of a boundary's random tail.
extern const char kBase64Alphabet[];

// Appends the base64 form of `length` bytes to `out` ("=" pads a last group of one or two).
void EncodeBase64(const unsigned char* data, std::size_t length, std::string& out);

// A boundary of `length` characters: "Mark=_", the UTC date and time down to the millisecond,
// then random characters of the alphabet but "/". Two calls never return the same text.
// Lengths from 20 to 70; empty for others.
std::string MakeBoundary(std::size_t length = 25);

class CMimeMessage {
 public:
  enum : int {
    kOk = 0,
    kNoParts = -1,
    kCannotCreate = -2,
    kCannotClose = -3,
    kPartUnreadable = -4,  // a part's file cannot be opened or read
    kStopped = -5,         // `stopRequested` said so between two pieces
  };

  // 0, or -1 when the file cannot be opened for reading now. The part goes to the end.
  int AddPart(const std::string& path, std::optional<std::string> contentType = std::nullopt);
  // Forgets the parts with this path.
  void RemovePart(const std::string& path);
  // Points the parts with oldPath at newPath, in their places (a body file made again).
  void ReplacePart(const std::string& oldPath, const std::string& newPath);
  // Writes the body of all parts into `outputPath` (created or truncated) and makes the header
  // lines. On a failure the header lines stay as they were. `stopRequested`, when given, is
  // asked between pieces, so a cancelled delivery does not wait for a large body.
  int Build(const std::string& outputPath,
            const std::function<bool()>& stopRequested = nullptr);

  std::size_t GetHeaderLineCount() const { return m_headerLines.size(); }
  // The line with its CR LF; empty when the index is out of range.
  std::string GetHeaderLine(std::size_t index) const;
  const std::string& Boundary() const { return m_boundary; }
  std::size_t PartCount() const { return m_parts.size(); }
  void Clear();

  // The name a part shows: its path after the last "/".
  static std::string PartName(std::string_view path);

 private:
  struct SPart {
    std::string path;
    std::optional<std::string> contentType;
  };
  std::vector<SPart> m_parts;
  std::vector<std::string> m_headerLines;
  std::string m_boundary;
};
