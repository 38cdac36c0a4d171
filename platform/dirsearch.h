// FindFiles: the directory search behind file sets. The directory is the text before the last
// "/", the last component a wildcard ("*.*" means "*") matched without regard to case; dot
// names only match a pattern that begins with "."; "." and ".." never match; a path naming an
// existing entry finds exactly that entry. Results come sorted by name without regard to case.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

struct SFoundFile {
  std::string name;  // the bare name
  std::string path;  // directory part joined with the name by "/"
  bool isDirectory = false;
  std::int64_t size = 0;
  std::time_t modified = 0;
};

std::vector<SFoundFile> FindFiles(const std::string& wanted);
