// The arguments the transfer groups (ftp, http, smtp) read alike: a local folder, a port and a
// pattern list. Pure functions over the argument text; the only state they touch is the member
// and the error text they are handed, and they never log or show anything.
#pragma once

#include <cstdint>
#include <string>

class CErrorText;

// `localpath`: a short relative argument (such as "." or a drive-like "c:") selects the current
// directory; any other one, an absolute "/" or "/a" among them, is kept as given.
std::string LocalPathArgument(const std::string& argument);

// A port from the argument's leading decimal digits; 0 when there are none or they fall outside
// 1 to 65535, which names no server.
std::uint16_t PortArgument(const std::string& argument);

// Stores a `pattern` or `notpattern` list in `member`. A list longer than MAX_PATTERN_LIST is
// refused with "LABEL longer than N characters: LIST" and `member` stays as it was.
bool TakePatternList(const char* label, const std::string& argument, std::string& member,
                     CErrorText& errorText);
