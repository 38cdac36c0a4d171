// Header and text encodings of the mail group, so every line a message puts on the wire is 7-bit
// and at most 998 bytes: RFC 2047 encoded words for header text that is not plain ASCII, display
// names inside address entries, RFC 2231 file names, folding at 78 characters, quoted-printable
// text, and the Message-ID. Pure functions over text; nothing here touches a socket or a file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

constexpr std::size_t kFoldAt = 78;
constexpr std::size_t kMaxWireLine = 998;

bool IsAscii(std::string_view text);
bool IsValidUtf8(std::string_view text);
// "utf-8" for valid UTF-8 (ASCII included), else "iso-8859-1": the charset text is declared in.
const char* CharsetOf(std::string_view text);

// Encoded words ("=?utf-8?b?...?=", each at most 66 characters, split between characters),
// separated by blanks.
std::string EncodeWords(std::string_view text);
// Unstructured header text: as it is when ASCII with no word too long for a line, else encoded.
std::string HeaderText(std::string_view text);

// The entries of a recipient list: split at commas outside double quotes, each as written (its
// blanks kept); empty entries are dropped.
std::vector<std::string> SplitEntries(std::string_view list);
// An address entry for a header: a display name that is not ASCII becomes encoded words (its
// quotes dropped), the address and the blanks before the entry stay.
std::string HeaderAddress(std::string_view entry);
// A recipient list for a header: each entry through HeaderAddress, joined by its commas.
std::string HeaderAddressList(std::string_view list);

// "Name: value" with CR LF, folded before a blank (address lists: after a comma, a blank added
// where none follows it) so that lines stay within 78 characters where a fold point allows.
std::string FoldHeader(std::string_view name, std::string_view value, bool addressList);

// The parameters naming a file in Content-Type (`name`) or Content-Disposition (`filename`):
// quoted when ASCII, else RFC 2231 (`filename*=utf-8''%C3%A9...`), in continuations when long;
// each piece starts with "; " so that FoldHeader can fold before it.
std::string FileNameParameter(std::string_view parameter, std::string_view name);

// The text in quoted-printable lines (CR LF line ends, soft breaks at 76, a "." opening a line
// encoded, so no line needs dot-stuffing).
std::string EncodeQuotedPrintable(std::string_view text);
// A text part that may go out as it is: ASCII with no line over 998 bytes.
bool IsSevenBitText(std::string_view text);

// "<UTC time.random@domain>", unique for every call in a process.
std::string MakeMessageId(std::string_view domain);
