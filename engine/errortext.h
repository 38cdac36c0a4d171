// CErrorText: the one shared error text into which every failing operation writes its message.
// The engine owns it; handlers hold a non-owning pointer. Texts are cut to 1023 characters,
// never overflowed. Writes and Text() take a lock, so a worker thread and the loop thread never
// write it at once; c_str() points into the text and is for the loop thread while no worker
// writes.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

class CErrorText {
 public:
  void Set(std::string_view text);
  void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_text.clear();
  }
  bool Empty() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_text.empty();
  }
  std::string Text() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_text;
  }
  const char* c_str() const { return m_text.c_str(); }

 private:
  mutable std::mutex m_mutex;
  std::string m_text;
};

// printf into a std::string of any length.
std::string StringFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
