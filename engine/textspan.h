// STextSpan: a run of bytes inside one text, by offset and length. Plain data, used to mark
// where a secret value was put into a command line so that its log lines can mask it there.
#pragma once

#include <cstddef>
#include <vector>

struct STextSpan {
  std::size_t at = 0;
  std::size_t length = 0;
};

using TextSpans = std::vector<STextSpan>;
