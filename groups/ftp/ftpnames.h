// Name rules of the FTP group: remote base names, the directory part of a remote wildcard, the
// local file a download lands in, and the splitting of a name listing into names (the local
// name rules it shares with http are in groups/net/localnames.h). Pure functions
// over texts (LocalTargetName asks the file system whether a path is a directory); no state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "groups/net/localnames.h"

// The part of a remote path after its last "/", or after its last "\" when it has no "/".
std::string RemoteBaseName(std::string_view remotePath);
// The part of a listed name the pattern lists are matched against: after its last "/", or the
// whole name when it has none or when its only "/" is its first character.
std::string FilterPart(std::string_view name);
// The text up to and including the last "/" or "\"; empty when there is none or when it is the
// first character (a wildcard in the root directory).
std::string RemoteDirectoryPart(std::string_view argument);
// Where received data goes: the local path itself, or, when it names an existing directory,
// the remote base name inside it.
std::string LocalTargetName(const std::string& localPath, std::string_view remotePath);
// The lines of a listing, split at CR LF, CR or LF; text after the last line end is a line too.
std::vector<std::string_view> SplitListing(std::string_view listing);
