// The long literal password values of a script, as the reader cuts its lines and arguments: what
// the fuzz targets that run the engine over a script look for where no secret may stand. Values
// that hold a token, and values the mask's own letter could spell, are left out. Only the
// targets use it.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "engine/linesecret.h"
#include "engine/secretmask.h"

inline std::vector<std::string> LiteralSecrets(const std::string& script) {
  std::vector<std::string> secrets;
  std::istringstream lines(script);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = line.substr(0, line.find('\0'));
    SLineSecret found = FindLineSecretOfLine(line);
    if (!found.Found()) continue;
    SSecretTokens tokens;
    std::string value = found.secret.substr(0, found.secret.find('\r'));
    while (!value.empty() && value.back() == ' ') value.pop_back();
    // A value made only of the mask's letter, or next to it, may be spelled by the mask itself.
    if (value.size() >= CSecretMask::kAnywhere && !MarkSecretTokens(value, tokens) &&
        value.find('x') == std::string::npos)
      secrets.push_back(value);
  }
  return secrets;
}
