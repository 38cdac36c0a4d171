#include "engine/grouptable.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/grouphandler.h"
#include "engine/limits.h"

namespace {

TEST(GroupTable, EveryGroupHasOneRowWithItsOwnNumberWordTagAndOrder) {
  std::set<int> ids, orders;
  std::set<std::string> words, tags;
  for (const SGroupRow& row : GroupTable()) {
    // insert reports false in second when the value is already there, which is how a duplicate
    // shows up.
    EXPECT_TRUE(ids.insert(row.id).second) << row.word;
    EXPECT_TRUE(orders.insert(row.destroyOrder).second) << row.word;
    EXPECT_TRUE(words.insert(row.word).second) << row.word;
    EXPECT_TRUE(tags.insert(row.tag).second) << row.word;
    // Ids start above 0, because -1 and 0 are GROUP_NONE and GROUP_REJECTED and GroupOfWord
    // returns 0 for an unknown word.
    EXPECT_GT(row.id, GROUP_REJECTED) << row.word;
    EXPECT_EQ(FindGroup(row.id), &row);
    if (row.factory) {
      EXPECT_NE(row.factory(), nullptr) << row.word;
    }
  }
  // One row for each of the ids 1 to 8 in limits.h; a new group changes this count.
  EXPECT_EQ(ids.size(), 8u);
}

TEST(GroupTable, WordsMatchWithoutRegardToCaseButWhole) {
  struct SCase {
    std::string word;
    int id;  // 0: no group
  } cases[] = {
      {"ftp", GROUP_FTP}, {"FTP", GROUP_FTP},   {"Prompt", GROUP_PROMPT}, {"popd", GROUP_POPD},
      {"ft", 0},          {"ftpx", 0},          {"", 0},
      {std::string("ftp\0x", 5), 0},  // a NUL does not end the word
  };
  for (const SCase& c : cases) {
    const SGroupRow* row = FindGroupWord(c.word);
    // A missing row counts as 0, so hits and misses share one comparison.
    EXPECT_EQ(row ? row->id : 0, c.id) << c.word;
  }
  EXPECT_EQ(FindGroup(GROUP_NONE), nullptr);
  EXPECT_STREQ(FindGroup(GROUP_WAIT)->tag, "[WAIT]");
}

// What the automation server and the controller take from the rows: a method or a role names a
// group with a handler, no two rows serve one method, and each role has one holder.
TEST(GroupTable, MethodsAndRolesBelongToOneGroupWithAHandler) {
  std::set<std::string> methods;
  for (const SGroupRow& row : GroupTable()) {
    if (row.method) {
      EXPECT_TRUE(methods.insert(row.method).second) << row.word;
      EXPECT_NE(row.factory, nullptr) << row.word;
    }
    if (row.roles != kRoleNone) {
      EXPECT_NE(row.factory, nullptr) << row.word;
    }
  }
  for (EGroupRole role : {kRoleErrorLabel, kRoleDialProgress, kRoleSettle, kRoleValues}) {
    int holders = 0;
    for (const SGroupRow& row : GroupTable()) holders += (row.roles & role) ? 1 : 0;
    EXPECT_EQ(holders, 1) << role;
  }
  EXPECT_EQ(FindGroupRole(kRoleErrorLabel), FindGroup(GROUP_SYS));
  EXPECT_EQ(FindGroupRole(kRoleSettle), FindGroup(GROUP_DUN));
}

TEST(GroupTable, TransfersAreTheRowsCommandsInAnyCase) {
  struct SCase {
    int id;
    const char* command;
    bool transfer;
  } cases[] = {{GROUP_FTP, "get", true},    {GROUP_FTP, "PUT", true},  {GROUP_FTP, "mget", false},
               {GROUP_HTTP, "Get", true},   {GROUP_HTTP, "mget", false}, {GROUP_SYS, "copy", false},
               {GROUP_NONE, "get", false}};
  for (const SCase& c : cases) {
    EXPECT_EQ(IsGroupTransfer(c.id, c.command), c.transfer) << c.id << " " << c.command;
  }
}

}  // namespace
