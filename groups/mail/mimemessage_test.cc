// The MIME composer: base64 lines checked against Python's encoder, the layout of a body with
// a text part and an attachment, boundaries, and the failures that must not send a damaged
// message.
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

}  // namespace

TEST(MimeMessage, PartsAreBase64LinesAsPythonWritesThem) {
  CScratchDir dir;
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(7);
  // The sizes sit on the edges of the encoding: 0 gives no line, 1 and 2 need padding, 57 bytes
  // fill one line of 76 characters (57 / 3 * 4), and 58 starts a second line.
  for (std::size_t size : {0u, 1u, 2u, 57u, 58u, 1000000u}) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    std::string part = dir.Write("part.bin", bytes);
    CMimeMessage message;
    ASSERT_EQ(message.AddPart(part), 0);
    ASSERT_EQ(message.Build(dir.File("body")), 0);
    std::string body = dir.Read("body");
    const std::string head = "\r\n--" + message.Boundary() +
                             "\r\nContent-Type: Application/Octet-stream; name=\"part.bin\"; "
                             "type=Unknown\r\nContent-Transfer-Encoding: BASE64\r\n\r\n";
    const std::string tail = "\r\n--" + message.Boundary() + "--\r\n";
    // Checked before the tail: once the head matches, the body is longer than the tail, so the
    // subtraction in the next check cannot wrap around.
    ASSERT_EQ(body.substr(0, head.size()), head) << size;
    ASSERT_EQ(body.substr(body.size() - tail.size()), tail) << size;
    std::string lines = body.substr(head.size(), body.size() - head.size() - tail.size());
    EXPECT_EQ(lines, Replace(PythonBase64(part), "\n", "\r\n")) << size;
  }
}

TEST(MimeMessage, BodyLayoutWithTextAndAttachment) {
  CScratchDir dir;
  std::string text = dir.Write("Orx1", "Hi\r\n");
  // The quote in the file name must be missing from the name parameter, which it would otherwise
  // end early.
  std::string data = dir.Write("re\"port.txt", "abc");
  CMimeMessage message;
  ASSERT_EQ(message.AddPart(text, "text/plain; charset=US-ASCII"), 0);
  ASSERT_EQ(message.AddPart(data), 0);
  ASSERT_EQ(message.Build(dir.File("body")), 0);
  const std::string b = message.Boundary();
  // "Hi\r\n" is the bytes 48 69 0D 0A, hence SGkNCg==. The base64 of each part ends with CR LF and
  // the next boundary brings its own, which leaves an empty line between them.
  EXPECT_EQ(dir.Read("body"),
            "\r\n--" + b + "\r\nContent-Type: text/plain; charset=US-ASCII\r\n"
            "Content-Transfer-Encoding: BASE64\r\n\r\nSGkNCg==\r\n"
            "\r\n--" + b + "\r\nContent-Type: Application/Octet-stream; name=\"report.txt\"; "
            "type=Unknown\r\nContent-Transfer-Encoding: BASE64\r\n\r\nYWJj\r\n"
            "\r\n--" + b + "--\r\n");
  ASSERT_EQ(message.GetHeaderLineCount(), 2u);
  EXPECT_EQ(message.GetHeaderLine(0), "MIME-Version: 1.0\r\n");
  EXPECT_EQ(message.GetHeaderLine(1), "Content-Type: Multipart/Mixed; boundary=\"" + b + "\"\r\n");
  // An index past the last line yields an empty string, not an error.
  EXPECT_EQ(message.GetHeaderLine(2), "");

  // A second build makes a new boundary and replaces the header lines.
  ASSERT_EQ(message.Build(dir.File("body2")), 0);
  // b is a copy, so it still holds the boundary of the first build.
  EXPECT_NE(message.Boundary(), b);
  ASSERT_EQ(message.GetHeaderLineCount(), 2u);
  EXPECT_NE(message.GetHeaderLine(1).find(message.Boundary()), std::string::npos);
}

TEST(MimeMessage, FailuresCreateNothingOrFailTheBuild) {
  CScratchDir dir;
  CMimeMessage message;
  EXPECT_EQ(message.Build(dir.File("none")), CMimeMessage::kNoParts);
  EXPECT_FALSE(std::filesystem::exists(dir.File("none")));

  EXPECT_EQ(message.AddPart(dir.File("missing")), -1);
  EXPECT_EQ(message.PartCount(), 0u);

  std::string gone = dir.Write("gone.txt", "x");
  ASSERT_EQ(message.AddPart(gone), 0);
  // This build has to succeed before the file is removed, because the header line count checked
  // below comes from it.
  ASSERT_EQ(message.Build(dir.File("ok")), 0);
  ::unlink(gone.c_str());
  // A part whose file vanished fails the build; no empty part goes out.
  EXPECT_EQ(message.Build(dir.File("body")), CMimeMessage::kPartUnreadable);
  EXPECT_EQ(message.GetHeaderLineCount(), 2u);  // those of the build that worked

  // Without this the vanished file would still be among the parts, and the build could fail for
  // that reason instead of for the directory.
  message.RemovePart(gone);
  ASSERT_EQ(message.AddPart(dir.Write("here.txt", "y")), 0);
  EXPECT_EQ(message.Build(dir.File("no/such/dir/body")), CMimeMessage::kCannotCreate);

  // A stop asked for while a large part is read ends the build.
  ASSERT_EQ(message.AddPart(dir.Write("large.bin", std::string(1 << 20, 'z'))), 0);
  int asked = 0;
  // The callback answers false once and true from the second call on, so this passes only if Build
  // asks more than once.
  EXPECT_EQ(message.Build(dir.File("stopped"), [&asked]() { return ++asked > 1; }),
            CMimeMessage::kStopped);

  message.Clear();
  EXPECT_EQ(message.PartCount(), 0u);
  EXPECT_EQ(message.GetHeaderLineCount(), 0u);
}

TEST(MimeMessage, EmptyFileGivesTheHeaderBlockAlone) {
  CScratchDir dir;
  CMimeMessage message;
  ASSERT_EQ(message.AddPart(dir.Write("empty", ""), "text/plain"), 0);
  ASSERT_EQ(message.Build(dir.File("body")), 0);
  const std::string b = message.Boundary();
  // With no content there is no base64 line: the empty line that ends the part's header is
  // followed directly by the CR LF of the closing boundary.
  EXPECT_EQ(dir.Read("body"), "\r\n--" + b +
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
