// The MIME composer: base64 lines checked against Python's encoder, the layout of a body with
// a text part and an attachment, the size announced against the bytes made, boundaries, and the
// failures that must not send a damaged message.
#include "groups/mail/mimemessage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

#include "tests/unit/scratchdir.h"

namespace {

// The base64 text of a file as Python's standard library writes it (76 characters a line).
std::string PythonBase64(const std::string& path) {
  // The path goes to the shell inside single quotes, so it must not contain a single quote itself.
  std::string command =
      "/usr/bin/python3 -c \"import base64,sys; "
      "sys.stdout.write(base64.encodebytes(open(sys.argv[1],'rb').read()).decode())\" '" +
      path + "'";
  // Stays empty when the pipe cannot be opened, so the comparison for a part with content then
  // fails instead of passing unnoticed.
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// The search resumes after the inserted text. When "\n" becomes "\r\n", the new "\n" is therefore
// not found again, which would loop forever. An empty from would match everywhere, so callers must
// pass some text.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Prepares the message and reads its whole body in pieces of `piece` bytes; the announced size
// must be the size made.
int BodyOf(CMimeMessage& message, std::string& body, std::string_view text = {},
           std::size_t piece = 1000) {
  std::uint64_t size = 0;
  int prepared = message.Prepare(text, size);
  if (prepared != CMimeMessage::kOk) return prepared;
  CMimeBodyReader reader(message);
  body.clear();
  for (;;) {
    int result = reader.Read(body, piece);
    if (result == CMimeBodyReader::kEnd) break;
    if (result != CMimeMessage::kOk) return result;
  }
  EXPECT_EQ(body.size(), size);
  return CMimeMessage::kOk;
}

}  // namespace

TEST(MimeMessage, PartsAreBase64LinesAsPythonWritesThem) {
  CScratchDir dir;
  std::mt19937 random(7);
  for (std::size_t size : {0u, 1u, 2u, 57u, 58u, 1000000u}) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    std::string part = dir.Write("part.bin", bytes);
    CMimeMessage message;
    ASSERT_EQ(message.AddPart(part), 0);
    std::string body;
    ASSERT_EQ(BodyOf(message, body, {}, size % 2 ? 1 : 300000), 0);
    const std::string head = "\r\n--" + message.Boundary() +
                             "\r\nContent-Type: Application/Octet-stream; name=\"part.bin\"; "
                             "type=Unknown\r\nContent-Transfer-Encoding: BASE64\r\n\r\n";
    const std::string tail = "\r\n--" + message.Boundary() + "--\r\n";
    ASSERT_EQ(body.substr(0, head.size()), head) << size;
    ASSERT_EQ(body.substr(body.size() - tail.size()), tail) << size;
    std::string lines = body.substr(head.size(), body.size() - head.size() - tail.size());
    EXPECT_EQ(lines, Replace(PythonBase64(part), "\n", "\r\n")) << size;
  }
}

TEST(MimeMessage, BodyLayoutWithTextAndAttachment) {
  CScratchDir dir;
  std::string data = dir.Write("re\"port.txt", "abc");
  CMimeMessage message;
  message.AddTextPart();
  ASSERT_EQ(message.AddPart(data), 0);
  message.AddTextPart();  // the text keeps its first place
  ASSERT_EQ(message.PartCount(), 2u);
  std::string body;
  ASSERT_EQ(BodyOf(message, body, "Hi\r\n"), 0);
  const std::string b = message.Boundary();
  EXPECT_EQ(body,
            "\r\n--" + b + "\r\nContent-Type: text/plain; charset=us-ascii\r\n"
            "Content-Transfer-Encoding: 7bit\r\n\r\nHi\r\n"
            "\r\n--" + b + "\r\nContent-Type: Application/Octet-stream; name=\"report.txt\"; "
            "type=Unknown\r\nContent-Transfer-Encoding: BASE64\r\n\r\nYWJj\r\n"
            "\r\n--" + b + "--\r\n");
  ASSERT_EQ(message.GetHeaderLineCount(), 2u);
  EXPECT_EQ(message.GetHeaderLine(0), "MIME-Version: 1.0\r\n");
  EXPECT_EQ(message.GetHeaderLine(1), "Content-Type: Multipart/Mixed; boundary=\"" + b + "\"\r\n");
  EXPECT_EQ(message.GetHeaderLine(2), "");

  // A second preparation makes a new boundary and replaces the header lines.
  ASSERT_EQ(BodyOf(message, body, "Hi\r\n"), 0);
  EXPECT_NE(message.Boundary(), b);
  ASSERT_EQ(message.GetHeaderLineCount(), 2u);
  EXPECT_NE(message.GetHeaderLine(1).find(message.Boundary()), std::string::npos);
}

TEST(MimeMessage, FailuresFailThePreparationOrTheRead) {
  CScratchDir dir;
  CMimeMessage message;
  std::string body;
  EXPECT_EQ(BodyOf(message, body), CMimeMessage::kNoParts);

  EXPECT_EQ(message.AddPart(dir.File("missing")), -1);
  EXPECT_EQ(message.PartCount(), 0u);

  std::string gone = dir.Write("gone.txt", "x");
  ASSERT_EQ(message.AddPart(gone), 0);
  ASSERT_EQ(BodyOf(message, body), 0);
  const std::string boundary = message.Boundary();
  ::unlink(gone.c_str());
  // A part whose file vanished fails the preparation; no empty part goes out.
  EXPECT_EQ(BodyOf(message, body), CMimeMessage::kPartUnreadable);
  EXPECT_EQ(message.UnreadablePath(), gone);
  EXPECT_EQ(message.GetHeaderLineCount(), 2u);  // those of the preparation that worked
  EXPECT_EQ(message.Boundary(), boundary);

  // One that vanishes between the preparation and its turn fails the read.
  message.RemovePart(gone);
  std::string late = dir.Write("late.txt", "y");
  ASSERT_EQ(message.AddPart(dir.Write("first.bin", std::string(100000, 'z'))), 0);
  ASSERT_EQ(message.AddPart(late), 0);
  std::uint64_t size = 0;
  ASSERT_EQ(message.Prepare({}, size), 0);
  CMimeBodyReader reader(message);
  ASSERT_EQ(reader.Read(body, 10), CMimeMessage::kOk);
  ::unlink(late.c_str());
  int result = CMimeMessage::kOk;
  while (result == CMimeMessage::kOk) result = reader.Read(body, 1000);
  EXPECT_EQ(result, CMimeMessage::kPartUnreadable);
  EXPECT_EQ(reader.UnreadablePath(), late);

  message.Clear();
  EXPECT_EQ(message.PartCount(), 0u);
  EXPECT_EQ(message.GetHeaderLineCount(), 0u);
}

TEST(MimeMessage, EmptyFileGivesTheHeaderBlockAlone) {
  CScratchDir dir;
  CMimeMessage message;
  ASSERT_EQ(message.AddPart(dir.Write("empty", ""), "text/plain"), 0);
  std::string body;
  ASSERT_EQ(BodyOf(message, body), 0);
  const std::string b = message.Boundary();
  EXPECT_EQ(body, "\r\n--" + b +
                                  "\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: "
                                  "BASE64\r\n\r\n\r\n--" + b + "--\r\n");
}

TEST(MimeMessage, BoundaryShape) {
  std::string first = MakeBoundary();
  std::string second = MakeBoundary();
  for (const std::string& b : {first, second}) {
    EXPECT_EQ(b.size(), 25u);
    // Searching backwards from position 0 can match only there, which makes this a prefix test.
    EXPECT_EQ(b.rfind("Mark=_", 0), 0u);
    EXPECT_EQ(b.find('/'), std::string::npos);
  }
  EXPECT_NE(first, second);
  // Lengths of 19 and 71 are refused with an empty string, while 70, the longest boundary MIME
  // allows, is accepted.
  EXPECT_EQ(MakeBoundary(19), "");
  EXPECT_EQ(MakeBoundary(71), "");
  EXPECT_EQ(MakeBoundary(70).size(), 70u);
}
