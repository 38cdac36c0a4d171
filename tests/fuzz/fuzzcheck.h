// What the fuzz targets share: a check that ends the run with a message when an oracle fails
// (libFuzzer keeps the input as a crash), the random cutting of one input into the pieces that a
// split-invariance oracle feeds one at a time, a UTF-8 reader, a reference base64 decoder, and a
// scratch folder with a reader for the files a target had written there. Only the targets use them.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#define FUZZ_CHECK(condition)                                                              \
  do {                                                                                     \
    if (!(condition)) {                                                                    \
      std::fprintf(stderr, "oracle failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
      std::abort();                                                                        \
    }                                                                                      \
  } while (0)

// `text` cut at random places chosen by `seed`: most pieces short, a few long, some empty.
inline std::vector<std::string_view> RandomCuts(std::string_view text, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::string_view> pieces;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t length = 0;
    switch (random() % 4) {
      case 0: length = 0; break;
      case 1: length = 1; break;
      case 2: length = random() % 8; break;
      default: length = random() % (text.size() + 1); break;
    }
    length = std::min(length, text.size() - at);
    pieces.push_back(text.substr(at, length));
    at += length;
  }
  pieces.push_back(text.substr(at));  // an empty last piece, as a read at the end may be
  return pieces;
}

// The code point of the valid UTF-8 sequence at `at` and its length; 0 length when none starts
// there (an invalid byte, an overlong form, a surrogate, beyond U+10FFFF).
inline std::size_t DecodeUtf8(std::string_view text, std::size_t at, char32_t& point) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char first = byte(at);
  if (first < 0x80) {
    point = first;
    return 1;
  }
  std::size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 0;
  if (length == 0 || first > 0xF4 || at + length > text.size()) return 0;
  char32_t value = first & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  static const char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kLeast[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
    return 0;
  point = value;
  return length;
}

inline bool IsValidUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    char32_t point = 0;
    std::size_t length = DecodeUtf8(text, at, point);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

inline bool IsNoncharacter(char32_t point) {
  return (point >= 0xFDD0 && point <= 0xFDEF) || (point & 0xFFFE) == 0xFFFE;
}

// Standard base64 back to bytes, checking that every character and the length are valid.
inline std::string DecodeBase64(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  FUZZ_CHECK(text.size() % 4 == 0);
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    for (int k = 0; k < 4; ++k) {
      v[k] = text[i + k] == '=' ? 0 : value(text[i + k]);
      FUZZ_CHECK(v[k] >= 0);
    }
    unsigned group = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out += static_cast<char>(group >> 16);
    if (text[i + 2] != '=') out += static_cast<char>((group >> 8) & 0xFF);
    if (text[i + 3] != '=') out += static_cast<char>(group & 0xFF);
  }
  return out;
}

// One folder for the whole run, removed when the fuzzer exits.
struct SScratchDir {
  std::string path;
  SScratchDir() {
    std::string pattern = "/tmp/orvex-fuzz-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    path = pattern;
  }
  ~SScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
