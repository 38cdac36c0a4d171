/*
 * Cuts remote paths and listings into names by searching for separators alone; only
 * LocalTargetName looks at the disk. SplitListing returns views into the caller's text, so that
 * text must outlive them, while the other functions return strings of their own.
 */
#include "groups/ftp/ftpnames.h"

#include <sys/stat.h>

std::string RemoteBaseName(std::string_view remotePath) {
  std::size_t slash = remotePath.rfind('/');
  // A backslash counts only when there is no slash at all: "a/b\c" gives "b\c".
  if (slash == std::string_view::npos) slash = remotePath.rfind('\\');
  if (slash == std::string_view::npos) return std::string(remotePath);
  return std::string(remotePath.substr(slash + 1));
}

std::string FilterPart(std::string_view name) {
  std::size_t slash = name.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return std::string(name);
  return std::string(name.substr(slash + 1));
}

std::string RemoteDirectoryPart(std::string_view argument) {
  std::size_t separator = argument.find_last_of("/\\");
  if (separator == std::string_view::npos || separator == 0) return std::string();
  return std::string(argument.substr(0, separator + 1));
}

std::string LocalTargetName(const std::string& localPath, std::string_view remotePath) {
  struct stat info;
  // A path that doesn't exist fails stat and is kept as the file to create.
  if (stat(localPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    return JoinLocal(localPath, RemoteBaseName(remotePath));
  return localPath;
}

std::vector<std::string_view> SplitListing(std::string_view listing) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < listing.size()) {
    std::size_t end = listing.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back(listing.substr(start));
      break;
    }
    lines.push_back(listing.substr(start, end - start));
    start = end + 1;
    // CR LF is one line end: in "a\r\nb" the end is at 1 and start moves to 2, then 3. Without
    // this step an empty line would appear between the two names.
    if (listing[end] == '\r' && start < listing.size() && listing[start] == '\n') ++start;
  }
  return lines;
}

