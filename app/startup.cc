/*
 * Turns the process arguments into the single text that script start-up reads, recognises the
 * automation switch, supplies the help text and fallback values from the environment, and
 * overwrites sensitive values in the argument memory. The joined tail is the shared coordinate
 * system: the spans passed to the masking functions are offsets into it, so the joining here and
 * the offset arithmetic there must agree on one space between arguments. Masking destroys the
 * original bytes, so the tail has to be built, and its values taken from it, before the arguments
 * are hidden.
 */
#include "app/startup.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/nocase.h"

// Skips the program name. With no further arguments the result is empty, which StartScript takes
// as a dismissed chooser. For "job.orx" and "-1:ab" the tail is "job.orx -1:ab", and the second
// argument starts at offset 8.
std::string CommandLineTail(int argc, const char* const* argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  return tail;
}

bool IsAutomationSwitch(const std::string& argument) {
  // The length test rejects a lone "-" or "/" and makes both index 0 and the substr below valid.
  // Only one prefix character is removed, so "--Automation" does not match.
  if (argument.size() < 2 || (argument[0] != '-' && argument[0] != '/')) return false;
  std::string_view word = std::string_view(argument).substr(1);
  return EqualsNoCase(word, "Automation") || EqualsNoCase(word, "Embedding");
}

std::string UsageText() {
  // In this raw literal line breaks and backslashes are kept as typed, and a closing parenthesis
  // directly followed by a double quote would end the text early. The shell codes quoted below are
  // the exit codes modulo 256: 700 - 512 = 188 and 701 - 512 = 189.
  return R"(Orvex v0.9g - runs script files of internet and housekeeping commands unattended.

Usage:
  orvex SCRIPT [-1:value ... -5:value] [-L:logfile] [-J:jsonfile] [-M:metricsfile]
  orvex                 choose a script on the terminal (Tab completes names)
  orvex -Automation     serve one command per D-Bus call, as Orvex.Application on
                        the session bus, until the calling client leaves
  orvex --help | --version

Options (anywhere after the script path):
  -1: to -5:   command-line values, used in scripts as %1% to %5% (ORVEX_1 to
               ORVEX_5 in the environment give those the command line does not)
  -L:logfile   append the log to logfile (default: the script path with .log
               appended, job.orx.log for job.orx, created anew)
  -J:jsonfile  append a JSON line for every finished transfer and one at the end
  -M:metricsfile  replace metricsfile at the end with the run's Prometheus metrics

A script holds one command a line: group.command argument. Blank lines, ";" comments
and ":label" lines are skipped. Command words and setting names ignore case.

Commands, by group:
  ftp.     an FTP client: one control connection, port or passive data connections
           commands: open remoteport username password binary ascii cd makedir
             removedir delete rename renameto quote localpath remotepath pattern
             notpattern get put append list dir ls mget mgetc mgetd mgetcd mdelete
             mput mputc mputd mputcd undodat nlst2 close setting
           setting: passive port getcannotfail getcanfail epsv noepsv (one word)
             tls implicittls notls cafile=PATH pin=SHA256:HEX insecure=yes|no
  http.    HTTP/1.1 downloads of one URL, or of every file a page links to
           commands: get mget mgetc localpath remoteport pattern notpattern proxy
             proxyport send setting
           setting: getcannotfail getcanfail maxredirects=N http10 http11
             cafile=PATH pin=SHA256:HEX insecure=yes|no (https:// URLs use TLS)
  smtp.    compose a MIME mail over several lines and send it
           commands: server domain from to cc bcc subject message attachfile pattern
             notpattern send setting
           setting: maxrecipientspersession=N port=N excludeddomain=DOMAIN
             starttls=yes|no|auto tls=yes|no username=NAME password=SECRET
             allowplainauth=yes|no cafile=PATH pin=SHA256:HEX insecure=yes|no
  dun.     bring named network connections (NetworkManager profiles) up and down
           commands: connect disconnect username password setting
           setting: dialretries=N
  sys.     file sets, programs, labels, the error label, log stamps, the run's settings
           commands: copy move erase destinationpath pattern notpattern run runsync32
             goto onerrorgoto logstarttime logendtime logtime playsound hide setting
           setting: loglevel=1..6 errorlabelrepeats=N runsync32wait=SECONDS
             runstyle=normal|min|max|hide nettimeout=SECONDS silent
  wait.    hold the script until a time, for seconds, or until files arrive
           commands: delayseconds untilhour untilminute untilday untildayofweek forfile
  prompt.  values asked on the terminal, or given on the command line
           commands: prompt1 prompt2 prompt3 default1 default2 default3 cl1 cl2 cl3
             cl4 cl5 expand1 expand2 expand3 expandcl1 expandcl2 expandcl3 expandcl4
             expandcl5 setting
           setting: prompt1password=yes ... prompt3password=yes

A host is a name, an IPv4 address or an IPv6 address, bare or in brackets (ftp.open ::1,
smtp.server [::1], http://[::1]:8080/x); a name's IPv6 and IPv4 addresses are tried in turn.

The log (CR LF lines) prefixes each line with its level: (E) error, (R) received,
(S) sent, (I) information, (C) command, (D) debug; sys.setting loglevel=1..6 (default 4).

Exit codes: 0 the script ran to its end; 700 an error stopped the run; 701 cancelled
(Ctrl-C, SIGTERM, SIGHUP or a dismissed chooser). A POSIX shell sees the low eight bits:
0, 188 and 189.

See orvex(1) (man orvex), and the reference in share/doc/orvex/ where orvex is
installed (docs/ in the source tree).
)";
}

// Builds masked copies and leaves the input alone; the result has one entry per argument, even if
// masking empties it. With "-1:ab" and "cd" and a span at 3 of length 5, the results are
// "-1:xxxxxxxx" and an empty string. A span of length zero masks nothing.
std::vector<std::string> MaskedArguments(const std::vector<std::string>& arguments,
                                         const TextSpans& values) {
  std::vector<std::string> masked;
  masked.reserve(arguments.size());
  std::size_t offset = 0;  // of the argument in the tail
  for (const std::string& argument : arguments) {
    std::string out;
    for (std::size_t i = 0; i < argument.size(); ++i) {
      const std::size_t at = offset + i;
      const STextSpan* inside = nullptr;
      for (const STextSpan& value : values) {
        if (at >= value.at && at < value.at + value.length) inside = &value;
      }
      // A value spread over several arguments leaves one mask, in the first.
      if (!inside) {
        out += argument[i];
      } else if (at == inside->at) {
        out += "xxxxxxxx";
      }
    }
    masked.push_back(std::move(out));
    // The extra one is the space CommandLineTail puts between arguments; without it every later
    // span would be off.
    offset += argument.size() + 1;
  }
  return masked;
}

void HideCommandLineValues(int argc, char** argv, const TextSpans& values) {
  if (values.empty() || argc < 2) return;
  // These copies are needed because the memory behind argv is cleared and rewritten below, while
  // lengths and masks are still read.
  std::vector<std::string> arguments(argv + 1, argv + argc);
  std::vector<std::string> masked = MaskedArguments(arguments, values);
  // The arguments normally lie one after the other: then they are laid out anew, each value
  // shown as "xxxxxxxx" whatever its length, when that fits.
  bool contiguous = true;
  std::size_t room = 0, needed = 0;
  for (int i = 1; i < argc; ++i) {
    room += arguments[i - 1].size() + 1;
    needed += masked[i - 1].size() + 1;
    // The bound on i keeps the null entry that ends argv out of the comparison.
    if (i + 1 < argc && argv[i + 1] != argv[i] + arguments[i - 1].size() + 1) contiguous = false;
  }
  // A short value can need more room than it had: "job.orx" and "-1:a" occupy 8 + 5 = 13 bytes but
  // need 8 + 12 = 20 once masked, so they take the second path.
  if (contiguous && needed <= room) {
    char* area = argv[1];
    // Clearing the whole area removes what is left of long values and also supplies the
    // terminating zeros, since the copies below write none.
    std::memset(area, 0, room);
    char* at = area;
    for (int i = 1; i < argc; ++i) {
      std::memcpy(at, masked[i - 1].data(), masked[i - 1].size());
      // Arguments may start elsewhere now, so a pointer taken from argv before this call can land
      // in the middle of another argument.
      argv[i] = at;
      at += masked[i - 1].size() + 1;
    }
    return;
  }
  // Otherwise each value's bytes become "x" where they stand.
  std::size_t offset = 0;
  for (int i = 1; i < argc; ++i) {
    const std::size_t length = arguments[i - 1].size();
    for (const STextSpan& value : values) {
      // Visits the overlap of the value and this argument, in tail offsets; without an overlap the
      // start is not below the end and nothing is written. The joining space belongs to no
      // argument and is passed over. Lengths stay as they were, so "-1:a" becomes "-1:x".
      for (std::size_t at = std::max(value.at, offset);
           at < std::min(value.at + value.length, offset + length); ++at) {
        argv[i][at - offset] = 'x';
      }
    }
    offset += length + 1;
  }
}

// Overwrites all five slots, index 0 from ORVEX_1 up to index 4 from ORVEX_5, so anything stored
// there earlier is lost. An unset variable and an empty one both give an empty string.
void EnvironmentValues(std::string (&values)[5]) {
  for (int i = 0; i < 5; ++i) {
    std::string name = "ORVEX_" + std::to_string(i + 1);
    const char* value = std::getenv(name.c_str());
    // getenv returns null for an unset variable, and a std::string must not be assigned from null.
    values[i] = value ? value : "";
  }
}
