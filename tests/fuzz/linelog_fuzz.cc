// The line log over the engine's log: a peer's text, a line of more than the held bound (so it
// is written in pieces) and the lines after it, cut as reads cut them, leaves no secret long
// enough to be masked anywhere in the log, whether it stands inside a piece or over a cut.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/linelog.h"
#include "engine/scriptengine.h"
#include "engine/secretmask.h"
#include "tests/fuzz/fuzzcheck.h"

namespace {

// The run's scratch folder, with the empty script the engine opens made once.
const std::string& ScratchDir() {
  static const SScratchDir dir;
  static const bool made = static_cast<bool>(std::ofstream(dir.path + "/job.orx"));
  (void)made;
  return dir.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string& dir = ScratchDir();
  FuzzedDataProvider input(data, size);
  unsigned seed = input.ConsumeIntegral<unsigned>();
  std::vector<std::string> secrets(input.ConsumeIntegralInRange<int>(1, 4));
  for (std::string& secret : secrets) {
    secret = input.ConsumeRandomLengthString(16);
    if (input.ConsumeBool())
      for (char& c : secret) c = static_cast<char>('a' + static_cast<unsigned char>(c) % 3);
  }
  std::string unit = input.ConsumeRandomLengthString(64);
  std::string rest = input.ConsumeRemainingBytesAsString();
  if (unit.empty()) return 0;
  std::string text;
  while (text.size() <= CLineLog::kHeldLine + 1000) text += unit;
  text += "\r\n" + rest;

  const std::string log = dir + "/job.orx.log";
  ::unlink(log.c_str());
  {
    CScriptEngine engine;
    if (engine.OpenScript(dir + "/job.orx", engine.m_errorText) != 1) std::abort();
    for (const std::string& secret : secrets)
      if (!secret.empty()) engine.AddSecret(secret);
    CLineLog lines(2);  // as a server's reply
    for (std::string_view piece : RandomCuts(text, seed)) lines.Add(engine, piece);
    lines.Flush(engine);
  }
  std::ifstream in(log, std::ios::binary);
  std::string written;
  // The start and end lines hold only the program's own texts.
  for (std::string line; std::getline(in, line);)
    if (line.rfind("(I)", 0) != 0) written += line + "\n";
  FUZZ_CHECK(written.rfind("(R)", 0) == 0);  // the line was written, masked or not
  for (const std::string& secret : secrets) {
    // A secret made of the mask's letter may be spelled by the mask itself, one over a line
    // end by the prefix the log puts on the next line; a password is one line anyway.
    if (secret.size() >= CSecretMask::kAnywhere && secret.find('x') == std::string::npos &&
        secret.find_first_of("\r\n") == std::string::npos)
      FUZZ_CHECK(written.find(secret) == std::string::npos);
  }
  return 0;
}
