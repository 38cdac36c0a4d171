// CSecretMask: the run's known secrets, prepared once whenever the set changes so that masking a
// text costs one pass over it, however many secrets there are and however long the text. The
// engine owns one. Secrets shorter than kAnywhere are kept but masked only at the value spans a
// caller names, so a one-letter password cannot disfigure every word holding that letter. It
// never logs, and it is not thread-safe: the engine's log lock guards it.
#pragma once

#include <array>
#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/textspan.h"

class CSecretMask {
 public:
  // Secrets at least this long are masked wherever they stand.
  static constexpr std::size_t kAnywhere = 6;
  static constexpr const char* kMask = "xxxxxxxx";

  // True when the secret was new (the prepared matcher is rebuilt then).
  bool Add(std::string_view secret);
  bool Contains(std::string_view secret) const { return m_all.count(std::string(secret)) != 0; }
  // True when no text can change without value spans.
  bool NoneAnywhere() const { return m_longest == 0; }

  // Appends `text` to `out` with every occurrence of a long secret and every value span
  // replaced; each run of masked bytes becomes one kMask.
  void Mask(std::string_view text, const TextSpans& values, std::string& out) const;
  std::string Masked(std::string_view text, const TextSpans& values = {}) const {
    std::string out;
    Mask(text, values, out);
    return out;
  }

  // For a text that continues beyond its end (a line still arriving): where a head may be cut
  // off, so that no secret that may go on past the end begins in the head. A secret found whole
  // may still stand over the cut: write the head with MaskPiece and keep Overlap() bytes before
  // the cut, so the next piece is matched with the secret's beginning.
  std::size_t SafeCut(std::string_view text) const;
  // How many bytes before a cut the next piece must be matched with.
  std::size_t Overlap() const { return m_longest ? m_longest - 1 : 0; }
  // Appends bytes [from, to) of `text` masked as Mask masks the whole text: a run standing over
  // either end is masked up to it.
  void MaskPiece(std::string_view text, std::size_t from, std::size_t to, const TextSpans& values,
                 std::string& out) const;

 private:
  struct SNode {
    std::vector<std::pair<unsigned char, int>> next;  // sorted by byte
    int fail = 0;
    std::size_t out = 0;    // length of the longest secret ending here (0: none)
    std::size_t depth = 0;  // length of the secret prefix this node stands for
  };
  void Build();
  int Step(int state, unsigned char c) const;
  // Appends the merged [start, end) runs of every long secret in `text`.
  // Returns the state after the last byte.
  int FindRuns(std::string_view text, std::vector<STextSpan>& runs) const;
  void Runs(std::string_view text, const TextSpans& values, std::vector<STextSpan>& runs) const;

  std::set<std::string> m_all;
  std::vector<SNode> m_nodes;
  std::array<int, 256> m_root{};  // the root's transitions, dense for speed
  std::size_t m_longest = 0;      // the longest secret masked anywhere
};
