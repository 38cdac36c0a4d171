// The script reader with variable rewriting and option scanning. The input is a command-line tail
// after the script's path and the script itself. Oracles: every option value the reader takes
// lies inside a span CommandLineValues names (so the process list can hide it); every parsed
// command and argument fits its limit and the argument holds no line break; no long literal
// password of the script reaches the log.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/limits.h"
#include "engine/linesecret.h"
#include "engine/scriptengine.h"
#include "tests/fuzz/fuzzcheck.h"
#include "tests/fuzz/literalsecrets.h"

namespace {

const std::string& ScratchDir() {
  static const SScratchDir dir;
  return dir.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::string options = input.ConsumeRandomLengthString(300);
  std::string script = input.ConsumeRemainingBytesAsString();

  const std::string path = ScratchDir() + "/job.orx";
  { std::ofstream(path, std::ios::binary | std::ios::trunc) << script; }
  ::unlink((path + ".log").c_str());
  std::string tail = path + " -" + options;
  // The log always goes beside the script, and no option may name another file.
  for (const char* option : {"-L:", "-J:", "-M:"})
    for (std::size_t at = tail.find(option); at != std::string::npos; at = tail.find(option, at))
      tail[at + 1] = static_cast<char>(tail[at + 1] - 'A' + 'a');

  std::vector<std::string> secrets = LiteralSecrets(script);
  {
    CScriptEngine engine;
    if (engine.OpenScript(tail, engine.m_errorText) != 1) return 0;
    TextSpans hidden = CScriptEngine::CommandLineValues(tail);
    for (const std::string& line : engine.Pending().Lines()) {
      FUZZ_CHECK(line.rfind("prompt.cl", 0) == 0 && line.size() > 11);
      std::string value = line.substr(11);
      bool inside = false;
      for (const STextSpan& span : hidden)
        inside = inside || tail.substr(span.at, span.length).find(value) != std::string::npos;
      FUZZ_CHECK(inside);
    }
    engine.SetLogLevel(6);  // every parsed line and every pending-list change is logged
    engine.WriteStartLines();
    for (int step = 0; step < 400; ++step) {
      int group = engine.NextCommand();
      if (group == GROUP_NONE) break;
      if (group == GROUP_REJECTED) {
        FUZZ_CHECK(!engine.m_errorText.Empty());
        continue;
      }
      FUZZ_CHECK(engine.m_command.size() >= 2 && engine.m_command.size() <= MAX_COMMAND);
      FUZZ_CHECK(engine.m_argument.size() <= MAX_ARGUMENT);
      // A lone CR ends an argument; in a command word it only makes the word unknown.
      FUZZ_CHECK(engine.m_argument.find_first_of(std::string("\r\n\0", 3)) == std::string::npos);
      FUZZ_CHECK(engine.m_command.find_first_of(std::string("\n\0", 2)) == std::string::npos);
      FUZZ_CHECK(engine.ScanFrom() <= engine.m_argument.size());
    }
  }
  std::string log = ReadFile(path + ".log");
  // The start and end lines hold only the program's own texts and are never masked.
  std::string logged;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("(I)", 0) != 0) logged += line + "\n";
  for (const std::string& secret : secrets) FUZZ_CHECK(logged.find(secret) == std::string::npos);
  return 0;
}
