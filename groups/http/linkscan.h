// Link harvesting of a fetched page: cutting it into lines, finding the double-quoted values
// after "src" and "href", and making each value into the "http.get" line that fetches it.
// Pure functions over texts; the group decides which of the lines it queues.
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
// The values after each "src" and "href" (any case), in the order they stand. The scan goes on
// just behind each keyword, so a keyword inside a value is found again.
void ScanLine(std::string_view line, const LinkSink& addLink);
// The text between the first double quote at or after `start` and the next one (or the end of
// the line); empty when no double quote follows.
std::string QuotedValue(std::string_view line, std::size_t start);
// Climbs the directory one level per leading "../" of the link and drops those "..".
void ClimbDirectory(std::string& directory, std::string& link);
// The text after the link's last "/"; the whole link when it has none.
std::string LinkFileName(std::string_view link);
// The "http.get URL" line of a link found on a page of `host` whose directory is `directory`
// ("/" links on that host, relative ones climbed from the directory).
std::string LinkCommandLine(std::string_view link, std::string_view host,
                            std::string_view directory);
