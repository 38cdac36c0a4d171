#include "app/startup.h"

#include <strings.h>

std::string CommandLineTail(int argc, const char* const* argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  return tail;
}

bool IsAutomationSwitch(const std::string& argument) {
  if (argument.size() < 2 || (argument[0] != '-' && argument[0] != '/')) return false;
  const char* word = argument.c_str() + 1;
  return strcasecmp(word, "Automation") == 0 || strcasecmp(word, "Embedding") == 0;
}

std::string UsageText() {
  return R"(Orvex v0.9g - runs script files of internet and housekeeping commands unattended.

Usage:
  orvex SCRIPT [-1:value ... -5:value] [-L:logfile]
  orvex                 choose a script on the terminal
  orvex -Automation     serve the engine to other programs over D-Bus (not yet in
                        this build: it ends with exit code 700)
  orvex --help | --version

Options (anywhere after the script path):
  -1: to -5:   command-line values, used in scripts as %1% to %5%
  -L:logfile   append the log to logfile (default: the script path with .log
               appended, job.orx.log for job.orx, created anew)

A script holds one command a line: group.command argument. Lines that begin with a blank,
";" (comment) or ":" (label) are skipped. Groups (those marked * are not yet in this
build; their commands fail with "The ... command group is not available"):
  ftp     FTP sessions, single and wildcard transfers, listings, deletes, renames
  http*   HTTP downloads of single URLs or of every file linked from a page
  smtp*   compose and send MIME mail with attachments
  dun*    bring named network connections up and down
  sys     copy, move and erase file sets, run programs, labels, error label, log stamps
  wait    wait for seconds, a time of day, a weekday or the arrival of files
  prompt  values asked on the terminal or given on the command line
The log (CR LF lines) prefixes each line with its level: (E) error, (R) received,
(S) sent, (I) information, (C) command, (D) debug; sys.setting loglevel=1..6 (default 4).

Exit codes: 0 the script ran to its end; 700 an error stopped the run; 701 cancelled
(Ctrl-C, SIGTERM, SIGHUP or a dismissed chooser). A POSIX shell sees the low eight bits:
0, 188 and 189.
See docs/ for the script-language reference.
)";
}
