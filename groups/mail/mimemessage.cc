/*
 * Turns a list of files and a message text into a multipart/mixed body. Adding a part only notes
 * it; Prepare then draws a boundary, encodes the text, writes the header lines and works out the
 * body size from the file sizes. CMimeBodyReader gives out that body in chunks, opening the files
 * again and using the same PartHead, boundary and prepared text. So Prepare must succeed before
 * reading, parts and files must stay unchanged in between, and a change to the bytes written needs
 * the same change in the size sum.
 */
#include "groups/mail/mimemessage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <random>

#include "groups/mail/mailheader.h"
#include "groups/mail/smtptext.h"
#include "platform/uniquefd.h"

const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Appends to `out`, which grows once by four characters for every three bytes begun: 5 bytes give
// (5 + 2) / 3 * 4 = 8. `data` must not point into `out`, since the resize can move its memory.
void EncodeBase64(const unsigned char* data, std::size_t length, std::string& out) {
  const std::size_t at = out.size();
  out.resize(at + (length + 2) / 3 * 4);
  char* to = out.data() + at;
  std::size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    *to++ = kBase64Alphabet[(v >> 18) & 63];
    *to++ = kBase64Alphabet[(v >> 12) & 63];
    *to++ = kBase64Alphabet[(v >> 6) & 63];
    *to++ = kBase64Alphabet[v & 63];
  }
  if (i < length) {
    // A last group of one or two bytes: the missing bits are zero, "=" pads to four.
    unsigned v = data[i] << 16;
    if (i + 1 < length) v |= data[i + 1] << 8;
    *to++ = kBase64Alphabet[(v >> 18) & 63];
    *to++ = kBase64Alphabet[(v >> 12) & 63];
    *to++ = i + 1 < length ? kBase64Alphabet[(v >> 6) & 63] : '=';
    *to++ = '=';
  }
}

std::string Base64Of(std::string_view text) {
  std::string out;
  EncodeBase64(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out);
  return out;
}

// Gives an empty string for a length outside 20 to 70, the upper end being the MIME limit. The
// lock guards the generator and `s_last`, which all callers share.
std::string MakeBoundary(std::size_t length) {
  if (length < 20 || length > 70) return {};
  static std::mutex s_mutex;
  static std::mt19937_64 s_random{std::random_device{}()};
  static std::string s_last;
  std::lock_guard<std::mutex> lock(s_mutex);

  // A time stamp, filled up with random characters or cut to `length`, and drawn again while it
  // equals the previous one. "=_" occurs in neither base64 nor quoted-printable output, so such
  // lines cannot pass for the boundary.
  std::string boundary;
  do {
    timeval now{};
    gettimeofday(&now, nullptr);
    std::tm utc{};
    gmtime_r(&now.tv_sec, &utc);
    char head[96];
    std::snprintf(head, sizeof head, "Mark=_%d%d%d%d%d%d%d", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(now.tv_usec / 1000));
    boundary = head;
    while (boundary.size() < length) boundary += kBase64Alphabet[s_random() % 63];
    boundary.resize(length);
  } while (boundary == s_last);
  s_last = boundary;
  return boundary;
}

namespace {

// Whole lines of input encoded at once: 57 bytes make one line of 76 characters.
constexpr std::size_t kLineBytes = 57;
constexpr std::size_t kReadLines = 4096;

// The base64 lines of `length` bytes, each with the CR LF before it.
std::uint64_t EncodedSize(std::uint64_t length) {
  // Must agree with EncodeLines to the byte. 100 bytes are one full line (78) and 43 left over, 2
  // + 45 / 3 * 4 = 62, so 140 in all; an empty file gives 0.
  const std::uint64_t whole = length / kLineBytes;
  const std::uint64_t rest = length % kLineBytes;
  return whole * (2 + 76) + (rest ? 2 + (rest + 2) / 3 * 4 : 0);
}

// Encodes whole lines of `data`; with `atEnd` the short last line too. Returns the bytes used.
// The output is sized once and written in place: this runs over every byte of every attachment.
std::size_t EncodeLines(const unsigned char* data, std::size_t length, bool atEnd,
                        std::string& out) {
  // 57 is a multiple of 3, so full lines need no padding. Without `atEnd` the rest stays
  // unencoded, and the caller must hand it in again in front of the next bytes.
  const std::size_t whole = length - length % kLineBytes;
  const std::size_t at = out.size();
  out.resize(at + whole / kLineBytes * (2 + 76));
  char* to = out.data() + at;
  for (std::size_t line = 0; line < whole; line += kLineBytes) {
    *to++ = '\r';
    *to++ = '\n';
    const unsigned char* from = data + line;
    for (std::size_t i = 0; i < kLineBytes; i += 3) {
      const unsigned v = (from[i] << 16) | (from[i + 1] << 8) | from[i + 2];
      to[0] = kBase64Alphabet[v >> 18];
      to[1] = kBase64Alphabet[(v >> 12) & 63];
      to[2] = kBase64Alphabet[(v >> 6) & 63];
      to[3] = kBase64Alphabet[v & 63];
      to += 4;
    }
  }
  // Returns here at the end too when nothing is left over, as the CR LF below would add two bytes
  // EncodedSize does not count.
  if (!atEnd || whole == length) return whole;
  out += "\r\n";
  EncodeBase64(data + whole, length - whole, out);
  return length;
}

}  // namespace

int CMimeMessage::AddPart(const std::string& path, std::optional<std::string> contentType) {
  if (path.empty()) return -1;
  // Only tests that the file can be opened now; Prepare and the reader open it again by its path.
  CUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) return -1;
  m_parts.push_back({path, std::move(contentType)});
  return 0;
}

void CMimeMessage::AddTextPart() {
  if (!HasTextPart()) m_parts.push_back({std::string(), std::nullopt});
}

bool CMimeMessage::HasTextPart() const {
  return std::any_of(m_parts.begin(), m_parts.end(), [](const SPart& p) { return p.IsText(); });
}

void CMimeMessage::RemovePart(const std::string& path) {
  std::erase_if(m_parts, [&](const SPart& part) { return part.path == path; });
}

std::string CMimeMessage::PartName(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Opens with the CR LF that belongs to the boundary and ends without the blank line, which
// ReadPart supplies. Prepare must have set the boundary, charset and encoding first.
std::string CMimeMessage::PartHead(const SPart& part) const {
  std::string head = "\r\n--" + m_boundary + "\r\n";
  if (part.IsText()) {
    head += "Content-Type: text/plain; charset=" + m_textCharset + "\r\n";
    head += m_textSevenBit ? "Content-Transfer-Encoding: 7bit\r\n"
                           : "Content-Transfer-Encoding: quoted-printable\r\n";
    return head;
  }
  if (part.contentType) {
    head += "Content-Type: " + *part.contentType + "\r\n";
  } else {
    head += FoldHeader("Content-Type", "Application/Octet-stream" +
                                           FileNameParameter("name", PartName(part.path)) +
                                           "; type=Unknown",
                       false);
  }
  head += "Content-Transfer-Encoding: BASE64\r\n";
  return head;
}

int CMimeMessage::Prepare(std::string_view text, std::uint64_t& bodySize) {
  if (m_parts.empty()) return kNoParts;
  // Put back if a file cannot be read, so the boundary still matches the header lines of an
  // earlier Prepare; those and `bodySize` change only on success.
  const std::string previous = m_boundary;
  m_boundary = MakeBoundary(25);
  m_textSevenBit = IsSevenBitText(text);
  m_textBody.clear();
  if (HasTextPart()) {
    if (m_textSevenBit) {
      CDataFilter().Filter(text, m_textBody);
    } else {
      m_textBody = EncodeQuotedPrintable(text);
    }
  }
  m_textCharset = IsAscii(text) ? "us-ascii" : CharsetOf(text);
  std::uint64_t size = 0;
  for (const SPart& part : m_parts) {
    if (part.IsText()) {
      size += PartHead(part).size() + 2 + m_textBody.size();
      continue;
    }
    CUniqueFd in(::open(part.path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (in.Get() < 0 || ::fstat(in.Get(), &info) != 0) {
      m_boundary = previous;
      m_unreadable = part.path;
      return kPartUnreadable;
    }
    // The last 2 is the CR LF after the base64 lines; for an empty file it is the blank line that
    // ends the head.
    size += PartHead(part).size() + EncodedSize(static_cast<std::uint64_t>(info.st_size)) + 2;
  }
  // The closing line: CR LF and "--", the boundary, then "--" and CR LF, 2 + 2 + 25 + 4 = 33.
  bodySize = size + 2 + 2 + m_boundary.size() + 4;
  m_headerLines.clear();
  m_headerLines.push_back("MIME-Version: 1.0\r\n");
  m_headerLines.push_back("Content-Type: Multipart/Mixed; boundary=\"" + m_boundary + "\"\r\n");
  return kOk;
}

std::string CMimeMessage::GetHeaderLine(std::size_t index) const {
  return index < m_headerLines.size() ? m_headerLines[index] : std::string();
}

void CMimeMessage::Clear() {
  m_parts.clear();
  m_headerLines.clear();
}

// `want` is a mark to reach, not a limit, so more can be appended. kEnd can come together with the
// last bytes, so `out` counts then too. A part interrupted by `want` goes on at the next call
// through m_inPart, m_textAt and m_carry.
int CMimeBodyReader::Read(std::string& out, std::size_t want) {
  const std::size_t start = out.size();
  const std::vector<CMimeMessage::SPart>& parts = m_message.Parts();
  while (!m_done && out.size() - start < want) {
    if (m_part == parts.size()) {
      out += "\r\n--" + m_message.Boundary() + "--\r\n";
      m_done = true;
      break;
    }
    if (!m_inPart) {
      const CMimeMessage::SPart& part = parts[m_part];
      if (!part.IsText()) {
        m_file.Reset(::open(part.path.c_str(), O_RDONLY | O_CLOEXEC));
        if (m_file.Get() < 0) return CMimeMessage::kPartUnreadable;
      }
      out += m_message.PartHead(part);
      m_inPart = true;
      m_textAt = 0;
      m_carry = 0;
    }
    int result = ReadPart(out, want, start);
    if (result != CMimeMessage::kOk) return result;
  }
  return m_done ? kEnd : CMimeMessage::kOk;
}

// Encodes the current part until `want` bytes are out or the part has ended (its CR LF added).
int CMimeBodyReader::ReadPart(std::string& out, std::size_t want, std::size_t start) {
  const CMimeMessage::SPart& part = m_message.Parts()[m_part];
  bool atEnd = false;
  if (part.IsText()) {
    // The blank line, then the text as Prepare made it; the next boundary's CR LF ends it.
    const std::string& body = m_message.m_textBody;
    // Written once: `want` is above 0 here, so m_textAt moves on unless the body is empty, and
    // then the part ends at once.
    if (m_textAt == 0) out += "\r\n";
    const std::size_t from = static_cast<std::size_t>(m_textAt);
    const std::size_t length = std::min(want, body.size() - from);
    out.append(body, from, length);
    m_textAt += length;
    if (m_textAt < body.size()) return CMimeMessage::kOk;
    m_inPart = false;
    ++m_part;
    return CMimeMessage::kOk;
  } else {
    if (m_input.empty()) m_input.resize(kLineBytes * kReadLines);
    // Each read fills whole 57-byte lines, short only at the end of the file.
    while (!atEnd && out.size() - start < want) {
      ssize_t n = ::read(m_file.Get(), m_input.data() + m_carry, m_input.size() - m_carry);
      if (n < 0) {
        if (errno == EINTR) continue;
        return CMimeMessage::kPartUnreadable;
      }
      const std::size_t have = m_carry + static_cast<std::size_t>(n);
      // Only a read of 0 ends the file, not a short one. A 100-byte file read in one go gives one
      // line and 43 carried bytes; the next read returns 0 and they become the padded last line.
      atEnd = n == 0;
      const std::size_t used = EncodeLines(m_input.data(), have, atEnd, out);
      m_carry = have - used;
      if (m_carry) std::copy(m_input.begin() + used, m_input.begin() + have, m_input.begin());
    }
  }
  if (atEnd) {
    out += "\r\n";
    m_file.Reset();
    m_inPart = false;
    ++m_part;
  }
  return CMimeMessage::kOk;
}
