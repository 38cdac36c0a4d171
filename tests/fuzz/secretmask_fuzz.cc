// The secret masker: no secret long enough to be masked anywhere is left in a masked text, nor
// in a long line still arriving that is written in the pieces SafeCut allows; the value spans a
// caller names are masked too. An input may be repeated into a long line, so that a pass that is
// not linear in the length runs into the fuzzer's time-out.
#include <set>
#include <string>
#include <vector>

#include "engine/secretmask.h"
#include "tests/fuzz/fuzzcheck.h"

namespace {

// A secret made only of the mask's letters, or next to them, may be spelled by the mask itself.
bool Checkable(const std::string& secret) {
  return secret.size() >= CSecretMask::kAnywhere && secret.find('x') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  unsigned seed = input.ConsumeIntegral<unsigned>();
  int repeat = input.ConsumeIntegralInRange<int>(0, 3) == 0 ? 400 : 1;
  CSecretMask mask;
  std::vector<std::string> secrets(input.ConsumeIntegralInRange<int>(1, 5));
  for (std::string& secret : secrets) {
    // Secrets over few letters overlap and nest often.
    secret = input.ConsumeRandomLengthString(16);
    if (input.ConsumeBool())
      for (char& c : secret) c = static_cast<char>('a' + static_cast<unsigned char>(c) % 3);
    if (secret.empty()) continue;
    mask.Add(secret);
    FUZZ_CHECK(mask.Contains(secret));
  }
  TextSpans values;
  std::size_t spans = input.ConsumeIntegralInRange<int>(0, 3);
  for (std::size_t i = 0; i < spans; ++i)
    values.push_back({input.ConsumeIntegralInRange<std::size_t>(0, 64),
                      input.ConsumeIntegralInRange<std::size_t>(1, 16)});
  std::string unit = input.ConsumeRemainingBytesAsString();
  std::string text;
  for (int i = 0; i < repeat; ++i) text += unit;

  std::string masked = mask.Masked(text, values);
  for (const std::string& secret : secrets)
    if (Checkable(secret)) FUZZ_CHECK(masked.find(secret) == std::string::npos);
  for (const STextSpan& span : values) {
    if (span.at + span.length > text.size()) continue;
    // A value is masked where it stands; elsewhere only a long secret is.
    std::string value = text.substr(span.at, span.length);
    if (Checkable(value) && text.find(value) == span.at &&
        text.find(value, span.at + 1) == std::string::npos)
      FUZZ_CHECK(masked.find(value) == std::string::npos);
  }

  // A held line as the log writes it: what arrives is appended, the head SafeCut allows is
  // masked with the bytes before it, and Overlap() bytes before the cut stay for the next piece.
  std::string written, held;
  std::size_t done = 0;  // bytes of `held` already written
  for (std::string_view piece : RandomCuts(text, seed)) {
    held.append(piece);
    std::size_t cut = mask.SafeCut(held);
    FUZZ_CHECK(cut <= held.size());
    if (cut <= done) continue;
    mask.MaskPiece(held, done, cut, {}, written);
    std::size_t keep = cut > mask.Overlap() ? cut - mask.Overlap() : 0;
    held.erase(0, keep);
    done = cut - keep;
  }
  mask.MaskPiece(held, done, held.size(), {}, written);
  for (const std::string& secret : secrets)
    if (Checkable(secret)) FUZZ_CHECK(written.find(secret) == std::string::npos);
  return 0;
}
