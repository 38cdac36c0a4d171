// Texts crossing the automation interface: the line a call hands to the run controller, built
// from the call's strings and refused when it could split a protocol line, and the texts that
// leave on the bus, which must be valid UTF-8. Pure functions; they own nothing.
#pragma once

#include <string>
#include <string_view>

// The line "group.command argument" for a call of the group's method. False with the error
// text in `error` when the command word, or for a group that sends its argument to a server
// the argument, holds CR, LF or NUL.
bool MakeAutomationLine(int group, const std::string& command, const std::string& argument,
                        std::string& line, std::string& error);

// `text` as it leaves on the bus: unchanged when it is valid UTF-8, else read as Latin-1; a NUL
// and a noncharacter (which the bus refuses) become "?".
std::string BusText(std::string_view text);
