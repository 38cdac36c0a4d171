// Wildcard matching with the engine's rules and the pattern/notpattern filter of file sets.
#include "engine/scriptengine.h"
#include "platform/wildcard.h"

// An empty pattern, an empty name or a name that starts with a dot gives 0 before the matcher is
// asked, so even * does not reach .hidden.
int CScriptEngine::MatchWildcard(const std::string& pattern, const std::string& name) {
  if (pattern.empty() || name.empty() || name[0] == '.') return 0;
  if (pattern.size() > MAX_WILDCARD || name.size() > MAX_WILDCARD) return 0;
  return WildcardMatch(pattern, name) ? 1 : 0;
}

// Tries the comma-separated items from left to right and stops at the first match. Items are not
// trimmed: in "*.txt, *.doc" the second begins with a blank and misses a.doc. Empty items match
// nothing.
bool CScriptEngine::MatchesWildcardList(const std::string& list, const std::string& name,
                                        std::string* matched) {
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = list.find(',', start);
    std::string item = list.substr(start, comma == std::string::npos ? comma : comma - start);
    if (MatchWildcard(item, name)) {
      if (matched) *matched = std::move(item);
      return true;
    }
    if (comma == std::string::npos) return false;
    start = comma + 1;
  }
}

// An empty pattern list lets every name, dot names included, go on to the notpattern test.
int CScriptEngine::PassesFilter(const std::string& patternList,
                                const std::string& notPatternList, const std::string& name) {
  std::string item;
  if (!patternList.empty()) {
    if (!MatchesWildcardList(patternList, name, &item)) return 0;
    LogFormat(6, false, "Wildcard pattern %s added file %s\r\n", item.c_str(), name.c_str());
  }
  if (notPatternList.empty() || !MatchesWildcardList(notPatternList, name, &item)) return 1;
  LogFormat(6, false, "Wildcard notpattern %s removed file %s\r\n", item.c_str(), name.c_str());
  return 0;
}
