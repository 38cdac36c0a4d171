// PrintableText: text from peers, scripts or listings made safe to write to a terminal: every
// C0 control character, DEL and every C1 control (U+0080 to U+009F, and a byte 0x80 to 0x9F
// outside a valid UTF-8 sequence, which a terminal may take as a C1 control) becomes "?", so none
// of it can act as a terminal command. Every other UTF-8 character passes unchanged, and so do
// other bytes of 0xA0 and above. It never writes anything itself.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

std::string PrintableText(std::string_view text);

// The length of the valid UTF-8 sequence of two to four bytes starting at `at` (no overlong
// form, surrogate or value above U+10FFFF), 0 when none starts there; an ASCII byte is no such
// sequence.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at);
