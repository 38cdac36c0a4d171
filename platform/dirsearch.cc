#include "platform/dirsearch.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "platform/wildcard.h"

namespace {

bool IsDotOrDotDot(const std::string& name) { return name == "." || name == ".."; }

// Follows a symbolic link for the type and size; a dangling link is described as itself.
bool Describe(const std::string& path, SFoundFile& found) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 && ::lstat(path.c_str(), &info) != 0) return false;
  found.isDirectory = S_ISDIR(info.st_mode);
  found.size = found.isDirectory ? 0 : static_cast<std::int64_t>(info.st_size);
  found.modified = info.st_mtime;
  return true;
}

bool NameLess(const SFoundFile& a, const SFoundFile& b) {
  const std::string& x = a.name;
  const std::string& y = b.name;
  std::size_t common = std::min(x.size(), y.size());
  for (std::size_t i = 0; i < common; ++i) {
    int cx = std::tolower(static_cast<unsigned char>(x[i]));
    int cy = std::tolower(static_cast<unsigned char>(y[i]));
    if (cx != cy) return cx < cy;
  }
  if (x.size() != y.size()) return x.size() < y.size();
  return x < y;  // names that differ only in case keep a fixed order
}

}  // namespace

std::vector<SFoundFile> FindFiles(const std::string& wanted) {
  std::vector<SFoundFile> results;
  std::string::size_type slash = wanted.find_last_of('/');
  std::string prefix = slash == std::string::npos ? std::string() : wanted.substr(0, slash + 1);
  std::string pattern = slash == std::string::npos ? wanted : wanted.substr(slash + 1);
  if (pattern.empty() || IsDotOrDotDot(pattern)) return results;

  // An existing entry is found as itself, "*" and "?" in its name included.
  SFoundFile exact;
  struct stat info;
  if (::lstat(wanted.c_str(), &info) == 0 && Describe(wanted, exact)) {
    exact.name = pattern;
    exact.path = wanted;
    results.push_back(exact);
    return results;
  }

  if (pattern == "*.*") pattern = "*";
  bool dotPattern = pattern[0] == '.';
  std::string directory = prefix.empty() ? std::string(".") : prefix;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.c_str()), ::closedir);
  if (!dir) return results;
  while (const dirent* entry = ::readdir(dir.get())) {
    std::string name = entry->d_name;
    if (IsDotOrDotDot(name)) continue;
    // Dot files only answer a pattern that asks for them (so "erase *" spares them).
    if (name[0] == '.' && !dotPattern) continue;
    if (!WildcardMatch(pattern, name)) continue;
    SFoundFile found;
    found.path = prefix + name;
    if (!Describe(found.path, found)) continue;  // gone meanwhile
    found.name = std::move(name);
    results.push_back(std::move(found));
  }
  std::sort(results.begin(), results.end(), NameLess);
  return results;
}
