// PrintableText: text from peers, scripts or listings made safe to write to a terminal: every
// control character (and DEL) becomes "?", so none of it can act as a terminal command. Bytes of
// 0x80 and above pass unchanged (UTF-8 stays readable). It never writes anything itself.
#pragma once

#include <string>
#include <string_view>

std::string PrintableText(std::string_view text);
