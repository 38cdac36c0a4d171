// Link harvesting of a fetched page: cutting it into lines and finding the double-quoted values
// after "src" and "href", their character references decoded. Pure functions over texts; the
// group resolves each link and decides which it fetches.
#pragma once

#include <functional>
#include <string>
#include <string_view>

// Longest page line scanned for links; the rest of a longer line is passed over.
constexpr std::size_t kMaxPageLine = 2047;

using LinkSink = std::function<void(const std::string& link)>;

// Every non-empty line of the page, split at CR LF, a lone CR or a lone LF; the text after the
// last line end is a line too.
void ScanPage(std::string_view page, const LinkSink& addLink);
// The values after each "src" and "href" (any case), in the order they stand, with their HTML
// character references decoded. The scan goes on
// just behind each keyword, so a keyword inside a value is found again.
void ScanLine(std::string_view line, const LinkSink& addLink);
// The text between the first double quote at or after `start` and the next one (or the end of
// the line); empty when no double quote follows.
std::string QuotedValue(std::string_view line, std::size_t start);
