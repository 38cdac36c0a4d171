// CurrentDirectory: the process's working directory as a path, or "." when it cannot be told
// (removed meanwhile, or too deep to name). A pure query; it changes nothing.
#pragma once

#include <string>

std::string CurrentDirectory();
