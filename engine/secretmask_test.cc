#include "engine/secretmask.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

CSecretMask MaskOf(std::initializer_list<const char*> secrets) {
  CSecretMask mask;
  for (const char* secret : secrets) mask.Add(secret);
  return mask;
}

TEST(SecretMask, LongSecretsAnywhereShortOnesOnlyAsValues) {
  struct SCase {
    std::vector<const char*> secrets;
    const char* text;
    TextSpans values;
    const char* masked;
  } cases[] = {
      {{"hunter2"}, "230-your password was hunter2x", {}, "230-your password was xxxxxxxxx"},
      {{"hunter2"}, "hunter2hunter2 and hunter2", {}, "xxxxxxxx and xxxxxxxx"},
      // Short secrets leave words that merely hold them alone.
      {{"p"}, "response", {}, "response"},
      {{"Login"}, "230 Login successful", {}, "230 Login successful"},
      // ...but not where they stand as a value.
      {{"p"}, "runsync32 /bin/x --token=p", {{25, 1}}, "runsync32 /bin/x --token=xxxxxxxx"},
      // Overlapping secrets are masked as one run, so no piece of either shows.
      {{"abcdefgh", "efghijkl"}, "<abcdefghijkl>", {}, "<xxxxxxxx>"},
      {{"secret-one", "cret-o"}, "a secret-one b cret-o", {}, "a xxxxxxxx b xxxxxxxx"},
      // A value run and a secret run that touch become one.
      {{"hunter2"}, "hunter2pw", {{7, 2}}, "xxxxxxxx"},
      // A value span past the end is cut to the text.
      {{}, "ab", {{1, 10}}, "axxxxxxxx"},
      {{}, "plain", {}, "plain"},
  };
  for (const SCase& c : cases) {
    CSecretMask mask;
    for (const char* secret : c.secrets) mask.Add(secret);
    EXPECT_EQ(mask.Masked(c.text, c.values), c.masked) << c.text;
  }
}

TEST(SecretMask, AddReportsNewSecretsOnly) {
  CSecretMask mask;
  EXPECT_TRUE(mask.Add("p"));
  EXPECT_TRUE(mask.NoneAnywhere());
  EXPECT_TRUE(mask.Add("longer-secret"));
  EXPECT_FALSE(mask.Add("longer-secret"));
  EXPECT_FALSE(mask.Add(""));
  EXPECT_TRUE(mask.Contains("p"));
  EXPECT_FALSE(mask.NoneAnywhere());
}

// Logging a growing line in pieces cut at SafeCut, each masked with the overlap before it, must
// mask exactly what masking it whole does.
TEST(SecretMask, PiecesCutSafelyMaskAsTheWholeDoes) {
  CSecretMask mask = MaskOf({"hunter2", "ter2hunt", "zzzzzzzzzz", "abcdefgh", "ghijklmn"});
  std::string line;
  for (int i = 0; i < 300; ++i) {
    line += (i % 7 == 0) ? "hunter2" : (i % 11 == 0) ? "zzzzz" : (i % 13 == 0) ? "abcdefghijklmn" : "ab";
  }
  for (std::size_t step : {1u, 3u, 7u, 64u}) {
    std::string held, logged;
    std::size_t written = 0;
    for (std::size_t at = 0; at < line.size(); at += step) {
      held += line.substr(at, step);
      std::size_t cut = mask.SafeCut(held);
      ASSERT_LE(cut, held.size());
      if (cut <= written) continue;
      mask.MaskPiece(held, written, cut, {}, logged);
      std::size_t keep = cut > mask.Overlap() ? cut - mask.Overlap() : 0;
      held.erase(0, keep);
      written = cut - keep;
    }
    mask.MaskPiece(held, written, held.size(), {}, logged);
    // Runs may split at a cut into two masks, but no secret byte shows.
    for (const char* part : {"hunter", "ter2", "hij", "klmn", "abcd"}) {
      EXPECT_EQ(logged.find(part), std::string::npos) << step << " " << part;
    }
    std::string whole = mask.Masked(line);
    std::string a = logged, b = whole;
    for (std::string* s : {&a, &b}) {
      for (std::size_t p; (p = s->find("xxxxxxxxxxxxxxxx")) != std::string::npos;) {
        s->replace(p, 16, "xxxxxxxx");
      }
    }
    EXPECT_EQ(a, b) << step;
  }
}

TEST(SecretMask, SafeCutStopsBeforeWhatMayBeginASecret) {
  CSecretMask mask = MaskOf({"p"});
  EXPECT_EQ(mask.SafeCut("pppp"), 4u);
  mask.Add("secret7");
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"abc", 3u},            // nothing that may begin one
      {"abcsec", 3u},         // the head of one at the end waits for more
      {"abcsecret7", 3u},     // a whole one at the end may still be the head of a longer run
      {"abcsecret7xy", 12u},  // a whole one inside goes with the head, masked there
      {"secre", 0u},
  };
  for (const auto& [text, cut] : cases) EXPECT_EQ(mask.SafeCut(text), cut) << text;
}

TEST(SecretMask, APieceMasksTheRunsStandingOverItsEnds) {
  CSecretMask mask = MaskOf({"secret7"});
  std::string out;
  mask.MaskPiece("ab secret7 cd", 5, 13, {}, out);
  EXPECT_EQ(out, "xxxxxxxx cd");
  out.clear();
  mask.MaskPiece("ab secret7 cd", 0, 6, {}, out);
  EXPECT_EQ(out, "ab xxxxxxxx");
  out.clear();
  mask.MaskPiece("ab secret7 cd", 10, 13, {}, out);
  EXPECT_EQ(out, " cd");
}

}  // namespace
