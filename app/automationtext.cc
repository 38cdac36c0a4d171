/*
 * Guards both directions of the bus traffic. Going in, MakeAutomationLine joins a call's strings
 * into one command line or refuses them with an error text; going out, BusText first checks the
 * whole text and then either copies it sequence by sequence or converts it byte by byte. The two
 * share no state, so calls can come in any order.
 */
#include "app/automationtext.h"

#include <cstdint>

#include "engine/grouptable.h"
#include "platform/linetext.h"
#include "platform/terminaltext.h"

namespace {

bool IsValidUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length =
        static_cast<unsigned char>(text[at]) < 0x80 ? 1 : Utf8SequenceLength(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

// U+FDD0..U+FDEF and the last two code points of every plane, given one valid sequence.
bool IsNoncharacter(std::string_view sequence) {
  std::uint32_t code = 0;
  if (sequence.size() == 3) {
    code = (static_cast<unsigned char>(sequence[0]) & 0x0Fu) << 12 |
           (static_cast<unsigned char>(sequence[1]) & 0x3Fu) << 6 |
           (static_cast<unsigned char>(sequence[2]) & 0x3Fu);
  } else if (sequence.size() == 4) {
    code = (static_cast<unsigned char>(sequence[0]) & 0x07u) << 18 |
           (static_cast<unsigned char>(sequence[1]) & 0x3Fu) << 12 |
           (static_cast<unsigned char>(sequence[2]) & 0x3Fu) << 6 |
           (static_cast<unsigned char>(sequence[3]) & 0x3Fu);
  } else {
    return false;
  }
  // Masking with 0xFFFE drops the plane number and the lowest bit, so U+FFFE, U+FFFF and U+1FFFE
  // all match this one test.
  return (code >= 0xFDD0 && code <= 0xFDEF) || (code & 0xFFFEu) == 0xFFFEu;
}

}  // namespace

bool MakeAutomationLine(int group, const std::string& command, const std::string& argument,
                        std::string& line, std::string& error) {
  const SGroupRow* row = FindGroup(group);
  if (!row) {
    error = "Invalid command group specified in script: ";
    // On each refusal `line` is left as the caller passed it; only `error` is written.
    return false;
  }
  if (HoldsLineBreakOrNul(command)) {
    error = "The command word holds CR, LF or NUL and is not run";
    return false;
  }
  // An argument that stays local may hold a line break, since a file name can; the command word is
  // refused for every group.
  if (row->argumentToServer && HoldsLineBreakOrNul(argument)) {
    error = "The argument holds CR, LF or NUL and is not sent to the server";
    return false;
  }
  line = std::string(row->word) + "." + command + " " + argument;
  return true;
}

std::string BusText(std::string_view text) {
  std::string out;
  if (IsValidUtf8(text)) {
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
      std::size_t length =
          static_cast<unsigned char>(text[at]) < 0x80 ? 1 : Utf8SequenceLength(text, at);
      std::string_view sequence = text.substr(at, length);
      // The bus refuses noncharacters, and a NUL would end the string early.
      out.append(sequence == std::string_view("\0", 1) || IsNoncharacter(sequence) ? "?"
                                                                                   : sequence);
      at += length;
    }
    return out;
  }
  // Reserves for the worst case, where each byte becomes two.
  out.reserve(text.size() * 2);
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte == 0) {
      out += '?';
    } else if (byte < 0x80) {
      out += c;
    } else {
      // Latin-1 byte 0xE9 gives 0xC0 | 3 = 0xC3 here and 0x80 | 0x29 = 0xA9 below.
      out += static_cast<char>(0xC0 | (byte >> 6));
      out += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return out;
}
