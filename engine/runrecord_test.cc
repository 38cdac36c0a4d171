/*
 * Checks the texts CRunRecord makes, by calling its formatting functions directly, and then how it
 * behaves when its files cannot be written. The failure tests catch standard error, because a
 * warning there is the one sign a caller gets. The totals build up through AddTransfer, so a test
 * must add its transfers before it asks for the run's line or the metrics.
 */
#include "engine/runrecord.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "tests/unit/scratchdir.h"

namespace {

TEST(RunRecord, JsonStringsAreValidWhateverTheBytes) {
  struct SCase {
    // The row with the zero byte states its length, 5, since a plain literal would end after the
    // n. The lone byte E9 becomes C3 A9: C0 | (E9 >> 6) is C3 and 80 | (E9 & 3F) is A9.
    std::string in, out;
  } cases[] = {
      {"plain /srv/in/a.csv", "\"plain /srv/in/a.csv\""},
      {"q\"b\\s", "\"q\\\"b\\\\s\""},
      {"a\r\nb\tc", "\"a\\r\\nb\\tc\""},
      {std::string("n\0x\x1b\x7f", 5), "\"n\\u0000x\\u001b\\u007f\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"caf\xe9", "\"caf\xc3\xa9\""},  // a byte of no sequence is read as Latin-1
  };
  for (const SCase& c : cases) EXPECT_EQ(JsonString(c.in), c.out) << c.in;
}

TEST(RunRecord, LinesAndMetricsHoldTheTotalsOfSuccessfulTransfers) {
  CRunRecord record;
  record.AddGroup("ftp");
  // No http transfer follows, so its series must come from this call alone, with the value 0.
  record.AddGroup("http");
  STransferOutcome got{"ftp", "get", "a.csv", "/srv/in/a.csv", 1048576, 0.25, true, ""};
  EXPECT_EQ(CRunRecord::TransferLine(got),
            "{\"group\":\"ftp\",\"command\":\"get\",\"remote\":\"a.csv\",\"local\":"
            "\"/srv/in/a.csv\",\"bytes\":1048576,\"seconds\":0.250,\"ok\":true,\"error\":null}\n");
  record.AddTransfer(got);
  // A failed transfer adds nothing to the totals: the run below still has 1 file and 1048576
  // bytes.
  record.AddTransfer({"ftp", "get", "b.csv", "", 0, 1, false, "550 gone"});
  // The two times lie 8 seconds apart while the measured duration is 8.5; the metrics must show
  // 8.500, so the duration is not worked out from the times.
  SRunOutcome run{"/srv/job \"1\".orx", 1798915082, 1798915090, 8.5, 700, "550 gone"};
  EXPECT_EQ(record.RunLine(run),
            "{\"script\":\"/srv/job \\\"1\\\".orx\",\"start\":\"2027-01-02T18:38:02Z\","
            "\"end\":\"2027-01-02T18:38:10Z\",\"exit_code\":700,\"error\":\"550 gone\","
            "\"files\":1,\"bytes\":1048576}\n");
  std::string metrics = record.MetricsText(run);
  const std::string label = "script=\"/srv/job \\\"1\\\".orx\"";
  // Each expected text ends in a line feed, so a value with further digits would not match.
  for (const std::string& line : {
           "orvex_last_run_exit_code{" + label + "} 700\n",
           "orvex_last_run_start_timestamp_seconds{" + label + "} 1798915082\n",
           "orvex_last_run_duration_seconds{" + label + "} 8.500\n",
           "orvex_transferred_bytes_total{" + label + ",group=\"ftp\"} 1048576\n",
           "orvex_transferred_files_total{" + label + ",group=\"ftp\"} 1\n",
           "orvex_transferred_files_total{" + label + ",group=\"http\"} 0\n",
       }) {
    EXPECT_NE(metrics.find(line), std::string::npos) << line;
  }
}

TEST(RunRecord, AJsonLinesFileThatCannotBeOpenedIsSaidOnce) {
  CRunRecord record;
  // The folder does not exist, and O_CREAT makes a file but no folder, so the open fails at the
  // first transfer.
  record.SetJsonLinesPath("/nonexistent-orvex-folder/run.jsonl");
  record.SetMetricsPath("/nonexistent-orvex-folder/run.prom");
  testing::internal::CaptureStderr();
  record.AddTransfer({"ftp", "get", "a.csv", "/srv/in/a.csv", 1, 0, true, ""});
  record.AddTransfer({"ftp", "get", "b.csv", "/srv/in/b.csv", 1, 0, true, ""});
  // The run's line is skipped because the JSON file has already failed, yet the metrics file is
  // still tried and gives a warning of its own.
  record.EndRun({"/srv/job.orx", 0, 0, 0, 0, std::nullopt});
  const std::string warnings = testing::internal::GetCapturedStderr();
  // Three lines could not be appended; the first failure alone is said.
  const std::string json = "Warning: the JSON lines file /nonexistent-orvex-folder/run.jsonl "
                           "could not be written: No such file or directory\n";
  EXPECT_EQ(warnings.substr(0, json.size()), json);
  EXPECT_EQ(warnings.find("JSON lines file", json.size()), std::string::npos) << warnings;
  // The reason at the end is left open, since its wording comes from the engine's FileErrorReason
  // and not from strerror.
  EXPECT_EQ(warnings.substr(json.size()).rfind("Warning: the metrics file "
                                               "/nonexistent-orvex-folder/run.prom could not be "
                                               "written: ", 0),
            0u)
      << warnings;
}

TEST(RunRecord, AJsonLineAFullDiskCutsIsTakenOffAgain) {
  CScratchDir dir;
  const std::string path = dir.Path() + "/run.jsonl";
  const STransferOutcome got{"ftp", "get", "a.csv", "/srv/in/a.csv", 1, 0, true, ""};
  const std::string line = CRunRecord::TransferLine(got);
  CRunRecord record;
  record.SetJsonLinesPath(path);
  // A file-size limit cuts the second line part-way, as a full disk would.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Going over the limit raises SIGXFSZ, which ends the process by default; ignored, it leaves the
  // write to return short or fail.
  void (*savedSignal)(int) = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = saved;
  // The first line fits whole and the second gets 10 bytes in, so write returns 10 and those 10
  // bytes must be cut off. Only the soft limit is lowered, so it can be raised again without
  // privileges.
  limited.rlim_cur = line.size() + 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  // Standard error goes to a pipe, which the limit does not touch.
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  int savedStderr = ::dup(STDERR_FILENO);
  ::dup2(pipeEnds[1], STDERR_FILENO);
  record.AddTransfer(got);
  record.AddTransfer(got);
  // The file is marked as failed by now, so this line is not tried and no second warning comes.
  record.AddTransfer(got);
  ::dup2(savedStderr, STDERR_FILENO);
  ::close(savedStderr);
  ::close(pipeEnds[1]);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, savedSignal);
  std::string warnings;
  char buffer[512];
  // The loop ends when read returns 0, which needs every write end closed: standard error is
  // pointed back and pipeEnds[1] closed before it, or the read would wait for ever.
  for (ssize_t read; (read = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
    warnings.append(buffer, static_cast<std::size_t>(read));
  }
  ::close(pipeEnds[0]);
  EXPECT_EQ(dir.Read("run.jsonl"), line);
  // A short write sets no errno, so the record reports ENOSPC for it, whatever really stopped the
  // write.
  EXPECT_EQ(warnings, "Warning: the JSON lines file " + path +
                          " could not be written: No space left on device\n");
}

TEST(RunRecord, MetricsLabelsAreValidUtf8WhateverTheBytes) {
  struct SCase {
    // In the last row a line feed, a backslash and a quote stand in one path; each is escaped by
    // itself, so the backslash put before the quote is not doubled again.
    std::string script, label;
  } cases[] = {
      {"/srv/caf\xc3\xa9.orx", "script=\"/srv/caf\xc3\xa9.orx\""},
      {"/srv/caf\xe9.orx", "script=\"/srv/caf\xc3\xa9.orx\""},  // Latin-1, as in the JSON lines
      {"/srv/a\nb\\\"c", "script=\"/srv/a\\nb\\\\\\\"c\""},
  };
  for (const SCase& c : cases) {
    CRunRecord record;
    SRunOutcome run{c.script, 0, 0, 0, 0, std::nullopt};
    // The line is sought with its closing brace and value, so a label that ran on past the
    // expected text would fail.
    EXPECT_NE(record.MetricsText(run).find("orvex_last_run_exit_code{" + c.label + "} 0\n"),
              std::string::npos) << c.script;
  }
}

}  // namespace
