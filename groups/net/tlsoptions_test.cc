/*
 * Feeds arguments to ReadTlsOption and compares the result, each stored field and a part of the
 * text. A second test applies two arguments to the same settings, to show that a later one
 * overrides an earlier one.
 */
#include "groups/net/tlsoptions.h"

#include <gtest/gtest.h>

namespace {

// 64 lower-case hex digits, the form in which a pin is stored however it was written.
const std::string kHex = "ab01cd23ef45ab01cd23ef45ab01cd23ef45ab01cd23ef45ab01cd23ef45ab01";

TEST(TlsOptions, EachSettingIsReadOrRefusedWithItsText) {
  std::string colons;
  // Puts a colon before each pair but the first: "ab:01:cd" and so on. The upper-case copy is made
  // from this, so that row tests both spellings at once.
  for (std::size_t i = 0; i < kHex.size(); i += 2) colons += (i ? ":" : "") + kHex.substr(i, 2);
  std::string upper = colons;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct SCase {
    std::string argument;
    ETlsOption result;
    std::string pin, caFile;
    bool insecure;
    std::string said;  // a part of it
  } cases[] = {
      {"pin=SHA256:" + upper, ETlsOption::taken, kHex, "", false, kHex},
      {"PIN=sha256:" + kHex, ETlsOption::taken, kHex, "", false, kHex},
      {"pin=" + colons, ETlsOption::taken, kHex, "", false, kHex},
      {"pin=SHA256:" + kHex.substr(2), ETlsOption::invalid, "", "", false, "Invalid certificate pin"},
      {"pin=SHA256:" + kHex.substr(1) + "g", ETlsOption::invalid, "", "", false, "pin"},
      {"cafile=/dev/null", ETlsOption::taken, "", "/dev/null", false, "/dev/null"},
      {"cafile=/nonexistent/ca.pem", ETlsOption::invalid, "", "", false,
       "CA file cannot be read: /nonexistent/ca.pem"},
      {"insecure=yes", ETlsOption::taken, "", "", true, "not verified"},
      {"Insecure=YES", ETlsOption::taken, "", "", true, "not verified"},
      {"insecure=maybe", ETlsOption::invalid, "", "", false, "maybe"},
      {"passive", ETlsOption::other, "", "", false, ""},
      {"tls", ETlsOption::other, "", "", false, ""},
      {"starttls=yes", ETlsOption::other, "", "", false, ""},
  };
  for (const SCase& c : cases) {
    // Fresh settings for each row, so a refused argument must leave the fields at their defaults
    // and no row sees what an earlier one stored.
    STlsSettings settings;
    std::string said;
    EXPECT_EQ(ReadTlsOption(c.argument, settings, said), c.result) << c.argument;
    EXPECT_EQ(settings.pin, c.pin) << c.argument;
    EXPECT_EQ(settings.caFile, c.caFile) << c.argument;
    EXPECT_EQ(settings.insecure, c.insecure) << c.argument;
    EXPECT_NE(said.find(c.said), std::string::npos) << c.argument << ": " << said;
  }
}

TEST(TlsOptions, InsecureNoTurnsVerificationBackOn) {
  STlsSettings settings;
  std::string said;
  // Verification has to be switched off first: insecure is false by default, so "insecure=no"
  // alone would prove nothing.
  ReadTlsOption("insecure=yes", settings, said);
  ASSERT_EQ(ReadTlsOption("insecure=no", settings, said), ETlsOption::taken);
  EXPECT_FALSE(settings.insecure);
}

}  // namespace
