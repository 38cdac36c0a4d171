// CurrentDirectory: the process's working directory as a path, or "." when it cannot be told
// (removed meanwhile, or too deep to name); FullPath: a path made absolute against it. Pure
// queries; they change nothing.
#pragma once

#include <string>

std::string CurrentDirectory();
// `path` as given when absolute (or empty), else after the working directory ("./" dropped);
// nothing is resolved.
std::string FullPath(const std::string& path);
