/*
 * Raises real signals in the test process and checks that each pipe yields just its own numbers,
 * in order, and that the handler installed earlier works again afterwards.
 */
#include "platform/signalpipe.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace {

volatile std::sig_atomic_t s_previousRan = 0;
void Previous(int) { s_previousRan = 1; }

std::string ReadAll(CSignalPipe& pipe) {
  char numbers[8];  // smaller than what waits, so a read is cut and the rest is read next
  std::string all;
  while (std::size_t n = pipe.Read(numbers, sizeof numbers)) all.append(numbers, n);
  return all;
}

TEST(SignalPipe, EachPipeGetsItsOwnSignalsInOrderAndPutsThePreviousHandlerBack) {
  struct sigaction previous = {}, saved = {};
  previous.sa_handler = Previous;
  sigemptyset(&previous.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &previous, &saved), 0);
  {
    CSignalPipe first({SIGUSR1});
    CSignalPipe second({SIGUSR2, SIGWINCH});
    ASSERT_GE(first.Fd(), 0);
    ASSERT_GE(second.Fd(), 0);
    EXPECT_EQ(ReadAll(first), "");

    ::raise(SIGUSR2);
    // With the SIGUSR2 before them these make 11 waiting bytes, more than the 8 that ReadAll takes
    // at once, so a second read is needed.
    for (int i = 0; i < 10; ++i) ::raise(SIGWINCH);
    ::raise(SIGUSR1);
    EXPECT_EQ(ReadAll(first), std::string(1, static_cast<char>(SIGUSR1)));
    std::string expected(1, static_cast<char>(SIGUSR2));
    expected.append(10, static_cast<char>(SIGWINCH));
    EXPECT_EQ(ReadAll(second), expected);
    // Still 0 although SIGUSR1 was raised: the pipe's handler replaced Previous and does not call
    // it.
    EXPECT_EQ(s_previousRan, 0);
  }
  ::raise(SIGUSR1);
  EXPECT_EQ(s_previousRan, 1);
  ::sigaction(SIGUSR1, &saved, nullptr);
}

}  // namespace
