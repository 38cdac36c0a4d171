/*
 * Asks the system for the working directory and joins relative paths to it as text.
 */
#include "platform/currentdir.h"

#include <filesystem>
#include <string_view>
#include <system_error>

std::string CurrentDirectory() {
  std::error_code error;
  std::filesystem::path here = std::filesystem::current_path(error);
  return error ? std::string(".") : here.string();
}

std::string FullPath(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  std::string folder = CurrentDirectory();
  if (folder == ".") return path;
  std::string_view rest(path);
  while (rest.substr(0, 2) == "./") rest.remove_prefix(2);
  // A working directory of "/" already ends in a slash, so "./a" becomes "/a".
  return folder + (folder.back() == '/' ? "" : "/") + std::string(rest);
}
