// Text helpers of the mail group: tokens of recipient lists, the address inside an entry, the
// comma list made of a file's lines, the Date header, header line ends and MIME-safe names, and
// the CR LF and dot-stuffing filter for message text. Pure functions over text; nothing here
// touches a socket or a file.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

// The token with the given index (from 0) among the longest runs of characters not in
// `delimiters`; runs of delimiters give no empty tokens. False (token emptied) when there is none.
bool GetToken(std::string_view text, std::string_view delimiters, std::size_t index,
              std::string& token);

// The longest recipient entry and address taken; longer ones fail the recipient.
constexpr std::size_t MAX_RECIPIENT_ENTRY = 499;
constexpr std::size_t MAX_ADDRESS = 255;

// The address of a recipient entry: the text up to ">" after the first "<" outside double
// quotes, else the first blank-separated word. False for an entry under 3 characters or an
// address over MAX_ADDRESS; an empty address is returned as such.
bool ExtractAddress(std::string_view entry, std::string& address);

// The lines of a file's bytes joined by "," (CR LF, CR or LF end a line; empty lines add no
// ","; the line end that closes the file adds none).
std::string JoinLines(std::string_view bytes);

// "23 Dec 2026 16:45:07 +0000": day, month, year and clock of `when` in UTC.
std::string FormatDate(std::time_t when);

// A header line without its line end: cut at the second-last character when that is CR or LF,
// else at the last when that is.
std::string StripLineEnd(std::string_view text);

// A name fit to stand between double quotes in a MIME header: CR, LF and '"' removed.
std::string HeaderSafeName(std::string_view name);

// The domain of an address (after its last "@"), compared without regard to case.
bool AddressInDomain(std::string_view address, std::string_view domain);

// Turns message text into DATA lines as it streams through: every line end (CR LF, CR or LF)
// becomes CR LF, and a "." that begins a line is doubled. Keeps only the state between pieces.
class CDataFilter {
 public:
  // Appends the filtered form of `text` to `out`.
  void Filter(std::string_view text, std::string& out);

 private:
  bool m_lineStart = true;
  bool m_afterCr = false;
};
