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

// Logging a growing line in pieces cut at SafeCut must mask exactly what masking it whole does.
TEST(SecretMask, PiecesCutSafelyMaskAsTheWholeDoes) {
  CSecretMask mask = MaskOf({"hunter2", "ter2hunt", "zzzzzzzzzz"});
  std::string line;
  for (int i = 0; i < 300; ++i) line += (i % 7 == 0) ? "hunter2" : (i % 11 == 0) ? "zzzzz" : "ab";
  for (std::size_t step : {1u, 3u, 7u, 64u}) {
    std::string held, logged;
    for (std::size_t at = 0; at < line.size(); at += step) {
      held += line.substr(at, step);
      std::size_t cut = mask.SafeCut(held);
      ASSERT_LE(cut, held.size());
      mask.Mask(held.substr(0, cut), {}, logged);
      held.erase(0, cut);
    }
    mask.Mask(held, {}, logged);
    // Runs may split at a cut into two masks, but no secret byte shows.
    EXPECT_EQ(logged.find("hunter"), std::string::npos) << step;
    EXPECT_EQ(logged.find("ter2"), std::string::npos) << step;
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

TEST(SecretMask, SafeCutWithoutLongSecretsTakesAll) {
  CSecretMask mask = MaskOf({"p"});
  EXPECT_EQ(mask.SafeCut("pppp"), 4u);
  mask.Add("secret7");
  EXPECT_EQ(mask.SafeCut("abc"), 0u);           // shorter than a secret: wait for more
  EXPECT_EQ(mask.SafeCut("abcdefghij"), 4u);    // the last six bytes may begin one
  EXPECT_EQ(mask.SafeCut("abcsecret7xy"), 10u);  // a whole one over the cut goes with the head
}

}  // namespace
