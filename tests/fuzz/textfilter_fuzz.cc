// The terminal and D-Bus text filters. What PrintableText leaves holds no C0 control, no DEL and
// no C1 control, neither as a character nor as a lone byte a terminal could take for one; valid
// UTF-8 passes unchanged. What BusText leaves is valid UTF-8 without noncharacters (which the bus
// library refuses) or NUL, and other valid text passes unchanged.
#include <string>

#include "app/automationtext.h"
#include "platform/terminaltext.h"
#include "tests/fuzz/fuzzcheck.h"

namespace {

bool HoldsNoncharacter(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    char32_t point = 0;
    std::size_t length = DecodeUtf8(text, at, point);
    if (length == 0) return false;
    if (IsNoncharacter(point)) return true;
    at += length;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);

  std::string shown = PrintableText(text);
  for (std::size_t at = 0; at < shown.size();) {
    char32_t point = 0;
    std::size_t length = DecodeUtf8(shown, at, point);
    auto byte = static_cast<unsigned char>(shown[at]);
    if (length == 0) {
      FUZZ_CHECK(byte >= 0xA0);  // a lone byte a terminal takes as Latin-1 text
      at += 1;
      continue;
    }
    FUZZ_CHECK(point >= 0x20 && point != 0x7F && !(point >= 0x80 && point <= 0x9F));
    at += length;
  }
  bool plain = IsValidUtf8(text);
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    plain = plain && byte >= 0x20 && byte != 0x7F && byte != 0xC2;
  }
  if (plain) FUZZ_CHECK(shown == text);

  std::string bus = BusText(text);
  FUZZ_CHECK(IsValidUtf8(bus));
  FUZZ_CHECK(!HoldsNoncharacter(bus));
  FUZZ_CHECK(bus.find('\0') == std::string::npos);  // a NUL would end the string early
  if (IsValidUtf8(text) && !HoldsNoncharacter(text) && text.find('\0') == std::string::npos)
    FUZZ_CHECK(bus == text);
  return 0;
}
