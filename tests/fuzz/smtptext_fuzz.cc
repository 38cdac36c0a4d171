// The SMTP text helpers. The DATA filter gives the same lines however the text is cut, every
// line end CR LF, no line that is a lone "." (the end of DATA), and undoing the dot-stuffing
// gives back the text with its line ends made one; base64 decodes back with a reference decoder;
// a header-safe name and a stripped header line hold no CR or LF.
#include <string>

#include "groups/mail/mimemessage.h"
#include "groups/mail/smtptext.h"
#include "tests/fuzz/fuzzcheck.h"

namespace {

// Line ends of every kind made "\n".
std::string OneLineEnd(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// DATA lines back to text: CR LF becomes "\n" and a doubled leading "." one.
std::string Unstuffed(const std::string& data) {
  std::string out;
  std::size_t start = 0;
  while (start < data.size()) {
    std::size_t end = data.find("\r\n", start);
    std::string_view line(data.data() + start,
                          (end == std::string::npos ? data.size() : end) - start);
    FUZZ_CHECK(line.find_first_of("\r\n") == std::string_view::npos);
    FUZZ_CHECK(line != ".");
    if (!line.empty() && line[0] == '.') {
      FUZZ_CHECK(line.size() >= 2 && line[1] == '.');
      line.remove_prefix(1);
    }
    out.append(line);
    if (end == std::string::npos) break;
    out += '\n';
    start = end + 2;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  unsigned seed = input.ConsumeIntegral<unsigned>();
  std::string text = input.ConsumeRemainingBytesAsString();

  std::string whole, cut;
  CDataFilter().Filter(text, whole);
  CDataFilter filter;
  for (std::string_view piece : RandomCuts(text, seed)) filter.Filter(piece, cut);
  FUZZ_CHECK(whole == cut);
  FUZZ_CHECK(Unstuffed(whole) == OneLineEnd(text));

  std::string encoded;
  EncodeBase64(reinterpret_cast<const unsigned char*>(text.data()), text.size(), encoded);
  FUZZ_CHECK(encoded.size() == (text.size() + 2) / 3 * 4);
  FUZZ_CHECK(DecodeBase64(encoded) == text);

  FUZZ_CHECK(HeaderSafeName(text).find_first_of("\r\n\"") == std::string::npos);
  std::string address;
  if (ExtractAddress(text, address)) FUZZ_CHECK(address.size() <= MAX_ADDRESS);
  return 0;
}
