#include "groups/net/settingparse.h"

#include <cctype>
#include <climits>

SSetting ParseSetting(const std::string& argument) {
  SSetting setting;
  std::size_t equals = argument.find('=');
  setting.name = argument.substr(0, equals);
  while (!setting.name.empty() && setting.name.back() == ' ') setting.name.pop_back();
  if (equals == std::string::npos || setting.name.size() != equals) return setting;
  setting.hasValue = true;
  std::size_t at = equals + 1;
  while (at < argument.size() && argument[at] == ' ') ++at;
  setting.value = argument.substr(at);
  return setting;
}

long ReadLong(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    int digit = text[i] - '0';
    if (value > (LONG_MAX - digit) / 10) {
      value = LONG_MAX;
      break;
    }
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}
