#include "app/automationtext.h"

#include "engine/grouptable.h"
#include "engine/limits.h"

namespace {

bool HoldsLineBreakOrNul(const std::string& text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
}

bool SendsArgumentToServer(int group) {
  return group == GROUP_FTP || group == GROUP_HTTP || group == GROUP_SMTP;
}

// Length of the UTF-8 sequence starting at `at`, or 0 when it is not a valid one (overlong
// forms, surrogates and values above U+10FFFF are not).
std::size_t SequenceLength(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length;
  unsigned long value;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  if ((length == 3 && value < 0x800) || (length == 4 && value < 0x10000)) return 0;
  if (value >= 0xD800 && value <= 0xDFFF) return 0;
  if (value > 0x10FFFF) return 0;
  return length;
}

bool IsValidUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = SequenceLength(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

}  // namespace

bool MakeAutomationLine(int group, const std::string& command, const std::string& argument,
                        std::string& line, std::string& error) {
  const SGroupRow* row = FindGroup(group);
  if (!row) {
    error = "Invalid command group specified in script: ";
    return false;
  }
  if (HoldsLineBreakOrNul(command)) {
    error = "The command word holds CR, LF or NUL and is not run";
    return false;
  }
  if (SendsArgumentToServer(group) && HoldsLineBreakOrNul(argument)) {
    error = "The argument holds CR, LF or NUL and is not sent to the server";
    return false;
  }
  line = std::string(row->word) + "." + command + " " + argument;
  return true;
}

std::string BusText(std::string_view text) {
  if (IsValidUtf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      out += static_cast<char>(0xC0 | (byte >> 6));
      out += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return out;
}
