// Local name rules shared by the transfer groups: the last component of a name taken from a
// server, which names of it may name a local file, and a local directory joined with a name.
// Pure functions over texts; no state, no file system.
#pragma once

#include <string>
#include <string_view>

// The last component of a name (after its last "/" or "\"): the only part of a name taken from
// a server that may name a local file.
std::string LastComponent(std::string_view name);
// "", "." and ".." never name a local file.
bool IsUsableLocalName(std::string_view component);
// A local directory and a name joined by "/" (no second "/" when the directory ends with one).
std::string JoinLocal(std::string_view directory, std::string_view name);
