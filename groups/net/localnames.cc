#include "groups/net/localnames.h"

std::string LastComponent(std::string_view name) {
  std::size_t separator = name.find_last_of("/\\");
  if (separator == std::string_view::npos) return std::string(name);
  return std::string(name.substr(separator + 1));
}

bool IsUsableLocalName(std::string_view component) {
  return !component.empty() && component != "." && component != "..";
}

std::string JoinLocal(std::string_view directory, std::string_view name) {
  std::string joined(directory);
  if (joined.empty() || joined.back() != '/') joined += '/';
  joined += name;
  return joined;
}
