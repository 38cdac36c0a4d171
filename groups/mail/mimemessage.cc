/*
 * Streams part files into one multipart body. AddPart and its companions only edit a list of
 * paths; Build opens the files, encodes them line by line into a pending buffer and writes that
 * out whenever it has grown large enough. The header lines are made last, after the output has
 * closed without error, and they carry the same boundary as the body, so the two belong together
 * and must be taken from the same Build.
 */
#include "groups/mail/mimemessage.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <random>

#include "groups/mail/smtptext.h"
#include "platform/uniquefd.h"

const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void EncodeBase64(const unsigned char* data, std::size_t length, std::string& out) {
  const std::size_t at = out.size();
  // Three bytes become four characters, rounded up: 57 bytes give 76, and 1 byte gives 4. The
  // write pointer is taken after the resize, which may move the string's storage.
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
  // One left-over byte gives two characters and "==", two give three and "=". The single byte 77
  // ("M") becomes "TQ==".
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

std::string MakeBoundary(std::size_t length) {
  if (length < 20 || length > 70) return {};
  static std::mutex s_mutex;
  static std::mt19937_64 s_random{std::random_device{}()};
  static std::string s_last;
  // The random generator and the last boundary are shared by all callers, so both are used under
  // the lock.
  std::lock_guard<std::mutex> lock(s_mutex);

  std::string boundary;
  do {
    timeval now{};
    gettimeofday(&now, nullptr);
    std::tm utc{};
    gmtime_r(&now.tv_sec, &utc);
    char head[96];
    // The numbers are not zero-padded, so this head is 16 to 23 characters long for a four-digit
    // year. At the default length of 25, 2 to 9 random characters follow.
    std::snprintf(head, sizeof head, "Mark=_%d%d%d%d%d%d%d", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(now.tv_usec / 1000));
    boundary = head;
    while (boundary.size() < length) boundary += kBase64Alphabet[s_random() % 63];
    // Cuts a head that is longer than a short requested length.
    boundary.resize(length);
  } while (boundary == s_last);
  s_last = boundary;
  return boundary;
}

namespace {

// Goes on after short writes and signals; false means some of the data may already be in the file.
bool WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Output gathered up to this size before it is written.
constexpr std::size_t kFlushAt = 64 * 1024;
// Whole lines of input read at once: 57 bytes make one line of 76 characters.
constexpr std::size_t kLineBytes = 57;
// A full read is 57 * 1024 = 58368 bytes and becomes 1024 * 78 = 79872 characters with the line
// ends. That is above kFlushAt, so it is written before the next read.
constexpr std::size_t kReadLines = 1024;

}  // namespace

int CMimeMessage::AddPart(const std::string& path, std::optional<std::string> contentType) {
  // Opened just to test that it can be read, and closed again on return. Build opens the file anew
  // and can still fail on it.
  CUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) return -1;
  m_parts.push_back({path, std::move(contentType)});
  return 0;
}

void CMimeMessage::RemovePart(const std::string& path) {
  std::erase_if(m_parts, [&](const SPart& part) { return part.path == path; });
}

// The content type stays with the part. A part without one takes its shown name from the new path.
void CMimeMessage::ReplacePart(const std::string& oldPath, const std::string& newPath) {
  for (SPart& part : m_parts) {
    if (part.path == oldPath) part.path = newPath;
  }
}

std::string CMimeMessage::PartName(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

int CMimeMessage::Build(const std::string& outputPath,
                        const std::function<bool()>& stopRequested) {
  std::string boundary = MakeBoundary(25);
  m_boundary = boundary;
  if (m_parts.empty()) return kNoParts;
  // Readable by its owner alone when created here, and a symbolic link at this path makes the open
  // fail. A later failure or stop leaves a partly written file behind.
  CUniqueFd out(::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (out.Get() < 0) return kCannotCreate;

  std::string pending;
  pending.reserve(kFlushAt + 4096);
  std::vector<unsigned char> input(kLineBytes * kReadLines);
  auto flush = [&]() {
    bool ok = WriteAll(out.Get(), pending);
    pending.clear();
    return ok;
  };

  for (const SPart& part : m_parts) {
    // The CR LF before the dashes belongs to the separator. The "_" in the boundary is not a
    // base64 character, so encoded data cannot look like a separator.
    pending += "\r\n--" + boundary + "\r\n";
    CUniqueFd in(::open(part.path.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.Get() < 0) return kPartUnreadable;
    if (part.contentType) {
      pending += "Content-Type: " + *part.contentType + "\r\n";
    } else {
      pending += "Content-Type: Application/Octet-stream; name=\"" +
                 HeaderSafeName(PartName(part.path)) + "\"; type=Unknown\r\n";
    }
    pending += "Content-Transfer-Encoding: BASE64\r\n";
    // Each read fills whole 57-byte lines, short only at the end of the file.
    std::size_t carry = 0;
    for (;;) {
      ssize_t n = ::read(in.Get(), input.data() + carry, input.size() - carry);
      if (n < 0) {
        if (errno == EINTR) continue;
        return kPartUnreadable;
      }
      std::size_t have = carry + static_cast<std::size_t>(n);
      bool atEnd = n == 0;
      // If 100 bytes are there, 57 are encoded now and 43 move to the front for the next read. At
      // the end of the file the rest goes out as one shorter line.
      std::size_t whole = atEnd ? have : have - have % kLineBytes;
      for (std::size_t at = 0; at < whole; at += kLineBytes) {
        // The line end comes before each line, so the first one also makes the blank line that
        // closes the part's headers. For an empty file the CR LF after the loop does this.
        pending += "\r\n";
        EncodeBase64(input.data() + at, std::min(kLineBytes, whole - at), pending);
      }
      carry = have - whole;
      if (carry) std::copy(input.begin() + whole, input.begin() + have, input.begin());
      if (pending.size() >= kFlushAt && !flush()) return kCannotCreate;
      if (atEnd) break;
      if (stopRequested && stopRequested()) return kStopped;
    }
    pending += "\r\n";
  }
  pending += "\r\n--" + boundary + "--\r\n";
  if (!flush()) return kCannotCreate;
  // Closed by hand because a delayed write error may show up only here; Release keeps the wrapper
  // from closing the descriptor a second time.
  if (::close(out.Release()) != 0) return kCannotClose;

  m_headerLines.clear();
  m_headerLines.push_back("MIME-Version: 1.0\r\n");
  m_headerLines.push_back("Content-Type: Multipart/Mixed; boundary=\"" + boundary + "\"\r\n");
  return kOk;
}

std::string CMimeMessage::GetHeaderLine(std::size_t index) const {
  return index < m_headerLines.size() ? m_headerLines[index] : std::string();
}

// The last boundary is kept and can still be read through Boundary.
void CMimeMessage::Clear() {
  m_parts.clear();
  m_headerLines.clear();
}
