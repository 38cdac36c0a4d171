// Wildcard matching with the engine's rules and the pattern/notpattern filter of file sets.
#include "engine/scriptengine.h"
#include "platform/wildcard.h"

int CScriptEngine::MatchWildcard(const std::string& pattern, const std::string& name) {
  if (pattern.empty() || name.empty() || name[0] == '.') return 0;
  if (pattern.size() > MAX_WILDCARD || name.size() > MAX_WILDCARD) return 0;
  return WildcardMatch(pattern, name) ? 1 : 0;
}

namespace {

// Calls test(item) for each comma-separated item in order until it returns true.
template <class F>
bool AnyItem(const std::string& list, F&& test) {
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = list.find(',', start);
    std::string item = list.substr(start, comma == std::string::npos ? comma : comma - start);
    if (test(item)) return true;
    if (comma == std::string::npos) return false;
    start = comma + 1;
  }
}

}  // namespace

int CScriptEngine::PassesFilter(const std::string& patternList,
                                const std::string& notPatternList, const std::string& name) {
  if (!patternList.empty()) {
    bool taken = AnyItem(patternList, [&](const std::string& item) {
      if (!MatchWildcard(item, name)) return false;
      LogFormat(6, false, "Wildcard pattern %s added file %s\r\n", item.c_str(), name.c_str());
      return true;
    });
    if (!taken) return 0;
  }
  if (notPatternList.empty()) return 1;
  bool removed = AnyItem(notPatternList, [&](const std::string& item) {
    if (!MatchWildcard(item, name)) return false;
    LogFormat(6, false, "Wildcard notpattern %s removed file %s\r\n", item.c_str(),
              name.c_str());
    return true;
  });
  return removed ? 0 : 1;
}
