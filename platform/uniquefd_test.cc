/*
 * Checks on real pipe descriptors that the owner closes what it holds and leaves alone what it has
 * released.
 */
#include "platform/uniquefd.h"

#include <fcntl.h>
#include <gtest/gtest.h>

namespace {

// F_GETFD fails on a closed number, provided nothing has opened that number again in between.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesAtScopeEndUnlessReleased) {
  int pipeEnds[2];
  ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
  {
    CUniqueFd owned(pipeEnds[0]);
    EXPECT_EQ(owned.Get(), pipeEnds[0]);
  }
  EXPECT_FALSE(IsOpen(pipeEnds[0]));

  int handedOver;
  {
    CUniqueFd owned(pipeEnds[1]);
    handedOver = owned.Release();
    EXPECT_EQ(owned.Get(), -1);
  }
  EXPECT_EQ(handedOver, pipeEnds[1]);
  EXPECT_TRUE(IsOpen(handedOver));
  EXPECT_EQ(::close(handedOver), 0);

  CUniqueFd failedOpen(-1);  // a failed open is held without harm
  EXPECT_EQ(failedOpen.Get(), -1);
}

}  // namespace
