// CErrorText: the one shared error text into which every failing operation writes its message.
// The engine owns it; handlers hold a non-owning pointer. Texts are cut to 1023 characters,
// never overflowed.
#pragma once

#include <string>
#include <string_view>

class CErrorText {
 public:
  void Set(std::string_view text);
  void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Clear() { m_text.clear(); }
  bool Empty() const { return m_text.empty(); }
  const std::string& Text() const { return m_text; }
  const char* c_str() const { return m_text.c_str(); }

 private:
  std::string m_text;
};

// printf into a std::string of any length.
std::string StringFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
