// Link harvesting of a fetched page: cutting it into lines and finding the double-quoted values
// after "src" and "href", as they stand in the page. Pure functions over texts; the group
// decodes and resolves each link and decides which it fetches.
#pragma once

#include <functional>
#include <string>
#include <string_view>

// Longest page line scanned for links; the rest of a longer line is passed over.
constexpr std::size_t kMaxPageLine = 2047;

// Receives each value as a view into the scanned text, character references not yet decoded.
using LinkSink = std::function<void(std::string_view link)>;

// Every non-empty line of the page, split at CR LF, a lone CR or a lone LF; the text after the
// last line end is a line too.
void ScanPage(std::string_view page, const LinkSink& addLink);
// The values after each "src" and "href" (any case), in the order they stand. The scan goes on
// just behind each keyword, so a keyword inside a value is found again.
void ScanLine(std::string_view line, const LinkSink& addLink);
// The text between the first double quote at or after `start` and the next one (or the end of
// the line); empty when no double quote follows.
std::string_view QuotedValue(std::string_view line, std::size_t start);
