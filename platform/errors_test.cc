/*
 * Checks the mappings from errno and getaddrinfo codes to Windows Sockets numbers and file-error
 * causes, then the system's words for them. The number mappings are tables of input and expected
 * result. The file words depend on state kept per thread: FileCauseFromErrno stores its cause and
 * errno, and FileReasonText takes them, so the order of calls in the last test matters.
 */
#include "platform/errors.h"

#include <gtest/gtest.h>
#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

TEST(ErrorsTest, ErrnoMapsOntoWindowsSocketsNumbers) {
  // Several inputs may share a result: EPIPE and ESHUTDOWN both give 10058, and EWOULDBLOCK and
  // EAGAIN are the same number on Linux.
  const struct {
    int errnoValue;
    int wsa;
  } cases[] = {
      {0, 0},
      {EINTR, 10004},           {EFAULT, 10014},         {EINVAL, 10022},
      {EMFILE, 10024},          {EWOULDBLOCK, 10035},    {EAGAIN, 10035},
      {EINPROGRESS, 10035},     {EALREADY, 10037},       {ENOTSOCK, 10038},
      {EDESTADDRREQ, 10039},    {EMSGSIZE, 10040},       {EPROTOTYPE, 10041},
      {ENOPROTOOPT, 10042},     {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044},
      {EOPNOTSUPP, 10045},      {EPFNOSUPPORT, 10046},   {EAFNOSUPPORT, 10047},
      {EADDRINUSE, 10048},      {EADDRNOTAVAIL, 10049},  {ENETDOWN, 10050},
      {ENETUNREACH, 10051},     {ENETRESET, 10052},      {ECONNABORTED, 10053},
      {ECONNRESET, 10054},      {ENOBUFS, 10055},        {EISCONN, 10056},
      {ENOTCONN, 10057},        {EPIPE, 10058},          {ESHUTDOWN, 10058},
      {ETOOMANYREFS, 10059},    {ETIMEDOUT, 10060},      {ECONNREFUSED, 10061},
      {ELOOP, 10062},           {ENAMETOOLONG, 10063},   {EHOSTDOWN, 10064},
      {EHOSTUNREACH, 10065},
      // Outside the table: a number whose text is "Unknown network error", never a wrong one.
      {ENOSPC, 10107},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WsaErrorFromErrno(c.errnoValue), c.wsa) << "errno " << c.errnoValue;
  }
  EXPECT_EQ(WsaErrorFromErrno(EWOULDBLOCK), 10035);
}

TEST(ErrorsTest, NameLookupErrorsMapOnto11001To11004) {
  const struct {
    int gai;
    int wsa;
  } cases[] = {
      {0, 0},
      {EAI_NONAME, 11001},
      {EAI_AGAIN, 11002},
      {EAI_FAIL, 11003},
      {EAI_MEMORY, 11003},
      {EAI_SYSTEM, 11003},
      {EAI_SERVICE, 11003},
      {EAI_NODATA, 11004},
      {EAI_ADDRFAMILY, 11004},
  };
  // EIO goes along with each code to show that the errno argument leaves the result alone, even
  // for EAI_SYSTEM.
  for (const auto& c : cases) EXPECT_EQ(WsaErrorFromGai(c.gai, EIO), c.wsa) << "gai " << c.gai;
}

TEST(ErrorsTest, ErrnoMapsOntoFileErrorCauses) {
  // No path is passed, so ENOENT gives 2 without a look at the directory. EINVAL and ECONNRESET
  // have no case of their own and take the default, 1.
  const struct {
    int errnoValue;
    int cause;
  } cases[] = {
      {0, 0},         {ENOENT, 2},      {ENOTDIR, 3}, {ENAMETOOLONG, 3}, {ELOOP, 3},
      {EMFILE, 4},    {ENFILE, 4},      {EACCES, 5},  {EPERM, 5},        {EROFS, 5},
      {EISDIR, 5},    {EBADF, 6},       {ESPIPE, 9},  {EIO, 10},         {EWOULDBLOCK, 11},
      {ENOSPC, 13},   {EDQUOT, 13},     {EINVAL, 1},  {ECONNRESET, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileCauseFromErrno(c.errnoValue), c.cause) << "errno " << c.errnoValue;
  }
}

TEST(ErrorsTest, MissingFileAndMissingDirectoryAreTwoCauses) {
  // mkdtemp writes the final name over the X characters, so this must be a writable array.
  char directory[] = "/tmp/orvex-errors-XXXXXX";
  ASSERT_NE(::mkdtemp(directory), nullptr);
  std::string base = directory;
  EXPECT_EQ(FileCauseFromErrno(ENOENT, (base + "/missing.txt").c_str()), 2);
  EXPECT_EQ(FileCauseFromErrno(ENOENT, (base + "/nodir/missing.txt").c_str()), 3);
  // Without a slash the parent is the current directory, which counts as existing.
  EXPECT_EQ(FileCauseFromErrno(ENOENT, "missing-in-current-directory.txt"), 2);
  // The only slash is at index 0, so the parent checked is "/" and not the empty text before it.
  EXPECT_EQ(FileCauseFromErrno(ENOENT, "/missing-at-root"), 2);
  ::rmdir(directory);
}

TEST(ErrorsTest, TheSystemsWordsForSocketAndFileErrors) {
  const std::pair<int, const char*> sockets[] = {
      {ECONNREFUSED, "Connection refused"}, {ETIMEDOUT, "Connection timed out"},
      {EHOSTUNREACH, "No route to host"},   {ECONNRESET, "Connection reset by peer"},
      // Numbers that share one Windows Sockets number keep their own words.
      {EACCES, "Permission denied"},        {EMFILE, "Too many open files"},
      {0, ""},                              {EDOM, ""},  // no Windows Sockets number names it
      {10600, ""},                          // a layer's own code
  };
  for (const auto& [code, words] : sockets) EXPECT_EQ(SocketReasonText(code), words) << code;
  // A file cause carries the words of the error number it came from, once, and only its own.
  EXPECT_EQ(FileCauseFromErrno(ENOSPC), 13);
  // Asking for the wrong cause gives nothing and still clears what was stored, so the next check
  // has to map an error again.
  EXPECT_EQ(FileReasonText(5), "");
  EXPECT_EQ(FileCauseFromErrno(EDQUOT), 13);
  // ENOSPC and EDQUOT share cause 13; the stored errno is what tells their words apart.
  EXPECT_EQ(FileReasonText(13), "Disk quota exceeded");
  EXPECT_EQ(FileReasonText(13), "");
}

}  // namespace
