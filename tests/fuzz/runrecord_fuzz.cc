// The JSON-lines and metrics writers. Each JSON line is one line that parses as a JSON object
// whose strings are valid UTF-8 and read back as the texts given (other bytes as Latin-1); each
// metrics line is a comment or a sample whose label values read back as given, and the file is
// valid UTF-8. Run through the engine over a script, no long secret of its password lines
// reaches the JSON lines or the metrics file.
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/linesecret.h"
#include "engine/runrecord.h"
#include "engine/scriptengine.h"
#include "tests/fuzz/fuzzcheck.h"
#include "tests/fuzz/literalsecrets.h"

namespace {

// A strict reader of one JSON object of strings, numbers, true, false and null.
class CJsonReader {
 public:
  explicit CJsonReader(std::string_view text) : m_text(text) {}
  // Returns true only if the object fills the whole text. Only string values are stored; numbers
  // and the three words are checked and dropped, and a repeated key keeps its last value. A comma
  // must be followed by another key, so {"a":1,} fails.
  bool Object(std::map<std::string, std::string>& strings) {
    Blank();
    if (!Take('{')) return false;
    Blank();
    if (Take('}')) return End();
    do {
      Blank();
      std::string key, value;
      if (!String(key)) return false;
      Blank();
      if (!Take(':')) return false;
      Blank();
      if (Peek() == '"') {
        if (!String(value)) return false;
        strings[key] = value;
      } else if (!Literal()) {
        return false;
      }
      Blank();
    } while (Take(','));
    return Take('}') && End();
  }

 private:
  char Peek() const { return m_at < m_text.size() ? m_text[m_at] : '\0'; }
  bool Take(char c) {
    // Peek() gives NUL at the end as well, so the bounds test keeps a NUL from being taken there.
    if (Peek() != c || m_at >= m_text.size()) return false;
    ++m_at;
    return true;
  }
  void Blank() {
    while (m_at < m_text.size() && (Peek() == ' ' || Peek() == '\t')) ++m_at;
  }
  bool End() { return m_at == m_text.size(); }
  bool Literal() {
    for (const char* word : {"true", "false", "null"}) {
      if (m_text.substr(m_at, std::strlen(word)) == word) {
        m_at += std::strlen(word);
        return true;
      }
    }
    std::size_t start = m_at;
    if (Peek() == '-') ++m_at;
    // This loop only gathers characters that can occur in a number; strtod then decides. "1e5" is
    // used up whole and passes, while "1-2" stops at the second sign and fails.
    while (std::isdigit(static_cast<unsigned char>(Peek())) || Peek() == '.' || Peek() == 'e' ||
           Peek() == 'E' || Peek() == '+' || Peek() == '-')
      ++m_at;
    if (m_at == start) return false;
    char* end = nullptr;
    // strtod needs a terminating NUL, which a string_view does not promise, hence the copy.
    std::string number(m_text.substr(start, m_at - start));
    std::strtod(number.c_str(), &end);
    return end == number.c_str() + number.size();
  }
  // Appends the decoded text to out and stops after the closing quote. UTF-8 is checked once
  // there, over the whole text; a text without a closing quote fails.
  bool String(std::string& out) {
    if (!Take('"')) return false;
    while (m_at < m_text.size()) {
      auto c = static_cast<unsigned char>(m_text[m_at]);
      if (c == '"') {
        ++m_at;
        return IsValidUtf8(out);
      }
      // JSON allows control characters in a string only in escaped form, so a raw one means the
      // writer missed it.
      if (c < 0x20) return false;
      if (c != '\\') {
        out += static_cast<char>(c);
        ++m_at;
        continue;
      }
      if (++m_at >= m_text.size()) return false;
      char escape = m_text[m_at++];
      switch (escape) {
        case '"': case '\\': case '/': out += escape; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          if (m_at + 4 > m_text.size()) return false;
          unsigned code = 0;
          for (int i = 0; i < 4; ++i) {
            char h = m_text[m_at++];
            if (!std::isxdigit(static_cast<unsigned char>(h))) return false;
            // Setting bit 0x20 makes a hex letter lower case: 'F' becomes 'f', worth 15. The
            // digits 001f thus give 1 * 16 + 15 = 31.
            code = code * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : (h | 0x20) - 'a' + 10);
          }
          // Staying below 0x80 also lets the code be appended as a single byte.
          if (code >= 0x80) return false;  // the writer escapes only controls
          out += static_cast<char>(code);
          break;
        }
        default: return false;
      }
    }
    return false;
  }

  std::string_view m_text;
  std::size_t m_at = 0;
};

// A text as the writers promise to carry it: valid UTF-8 kept, other bytes read as Latin-1.
std::string AsUtf8(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    char32_t point = 0;
    std::size_t length = DecodeUtf8(text, at, point);
    if (length == 0) {
      auto byte = static_cast<unsigned char>(text[at]);
      // Two-byte UTF-8 for a code from 0x80 to 0xFF. Byte 0xE9 gives 0xC0 | 3 = 0xC3 and then 0x80
      // | 0x29 = 0xA9. Only this byte is skipped, so decoding resumes at the next one.
      out += static_cast<char>(0xC0 | (byte >> 6));
      out += static_cast<char>(0x80 | (byte & 0x3F));
      ++at;
    } else {
      out.append(text.substr(at, length));
      at += length;
    }
  }
  return out;
}

std::map<std::string, std::string> ParseLine(const std::string& line) {
  FUZZ_CHECK(!line.empty() && line.back() == '\n');
  // The first newline must also be the last byte, so a newline inside a value has to be written
  // escaped.
  FUZZ_CHECK(line.find('\n') == line.size() - 1);
  std::map<std::string, std::string> strings;
  FUZZ_CHECK(CJsonReader(std::string_view(line).substr(0, line.size() - 1)).Object(strings));
  return strings;
}

// Every metrics line: "# HELP name text", "# TYPE name kind" or `name{label="value",...} number`.
// Returns the label values in order.
std::vector<std::string> ParseMetrics(const std::string& text) {
  // Label names are passed over; only values are unescaped and collected. A sample must have a
  // label block, so a bare "name 1" fails the check for '{'.
  FUZZ_CHECK(IsValidUtf8(text));
  FUZZ_CHECK(text.empty() || text.back() == '\n');
  std::vector<std::string> labels;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("# HELP ", 0) == 0 || line.rfind("# TYPE ", 0) == 0) continue;
    std::size_t at = 0;
    while (at < line.size() && (std::isalnum(static_cast<unsigned char>(line[at])) || line[at] == '_')) ++at;
    FUZZ_CHECK(at > 0 && at < line.size() && line[at] == '{');
    ++at;
    while (at < line.size() && line[at] != '}') {
      std::size_t equals = line.find("=\"", at);
      FUZZ_CHECK(equals != std::string::npos);
      at = equals + 2;
      std::string value;
      // Steps through the value by hand because an escaped quote does not end it: a\"b reads back
      // as a"b. On leaving the loop, at stands on the closing quote.
      for (;; ++at) {
        FUZZ_CHECK(at < line.size());
        if (line[at] == '"') break;
        if (line[at] == '\\') {
          ++at;
          FUZZ_CHECK(at < line.size());
          FUZZ_CHECK(line[at] == '\\' || line[at] == '"' || line[at] == 'n');
          value += line[at] == 'n' ? '\n' : line[at];
        } else {
          value += line[at];
        }
      }
      labels.push_back(value);
      ++at;
      if (at < line.size() && line[at] == ',') ++at;
    }
    // Checks that the label block is closed and that one space separates it from the number.
    FUZZ_CHECK(at < line.size() && line.compare(at, 2, "} ") == 0);
    std::string number = line.substr(at + 2);
    char* end = nullptr;
    std::strtod(number.c_str(), &end);
    // The test for empty is needed: strtod on "" leaves end at the start, which would equal the
    // end of the text.
    FUZZ_CHECK(!number.empty() && end == number.c_str() + number.size());
  }
  return labels;
}

// Fills both outcomes with arbitrary bytes and numbers, writes them and compares what reads back
// with AsUtf8() of the input.
void Writers(FuzzedDataProvider& input) {
  STransferOutcome transfer;
  for (std::string* text : {&transfer.group, &transfer.command, &transfer.remote, &transfer.local,
                            &transfer.error})
    *text = input.ConsumeRandomLengthString(40);
  transfer.bytes = input.ConsumeIntegral<std::uint64_t>();
  transfer.seconds = input.ConsumeFloatingPoint<double>();
  transfer.ok = input.ConsumeBool();
  SRunOutcome run;
  run.script = input.ConsumeRandomLengthString(40);
  if (input.ConsumeBool()) run.error = input.ConsumeRandomLengthString(40);
  run.exitCode = input.ConsumeIntegral<int>();
  run.start = input.ConsumeIntegral<std::int32_t>();
  run.end = input.ConsumeIntegral<std::int32_t>();
  run.seconds = input.ConsumeFloatingPoint<double>();

  auto line = ParseLine(CRunRecord::TransferLine(transfer));
  // operator[] gives an empty string for an absent key, so a missing field passes only where the
  // text was empty.
  FUZZ_CHECK(line["group"] == AsUtf8(transfer.group) && line["remote"] == AsUtf8(transfer.remote));
  if (!transfer.local.empty()) FUZZ_CHECK(line["local"] == AsUtf8(transfer.local));
  if (!transfer.ok) FUZZ_CHECK(line["error"] == AsUtf8(transfer.error));

  CRunRecord record;
  // Registers the group before the metrics are written; the script and this group are the only
  // label values accepted below.
  record.AddGroup(transfer.group);
  auto end = ParseLine(record.RunLine(run));
  FUZZ_CHECK(end["script"] == AsUtf8(run.script));
  if (run.error) FUZZ_CHECK(end["error"] == AsUtf8(*run.error));
  for (const std::string& label : ParseMetrics(record.MetricsText(run)))
    FUZZ_CHECK(label == AsUtf8(run.script) || label == AsUtf8(transfer.group));
}

// The literal secrets the writers carry byte for byte, so they are looked for as they stand.
std::vector<std::string> PlainSecrets(const std::string& script) {
  std::vector<std::string> secrets;
  for (const std::string& value : LiteralSecrets(script)) {
    bool plain = true;
    // Quotes, backslashes and control characters are escaped on writing, and bytes from 0x80 up
    // may be re-encoded. Where char is signed those bytes are negative and fail the first
    // comparison; otherwise they fail the second.
    for (char c : value) plain = plain && c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
    if (plain) secrets.push_back(value);
  }
  return secrets;
}

void ThroughEngine(FuzzedDataProvider& input) {
  // One directory serves every input of the process, so the file names repeat from run to run.
  static const SScratchDir dir;
  const std::string script = input.ConsumeRemainingBytesAsString();
  const std::string path = dir.path + "/job.orx", json = dir.path + "/run.jsonl",
                    metrics = dir.path + "/run.prom";
  { std::ofstream(path, std::ios::binary | std::ios::trunc) << script; }
  // Output left by an earlier input would otherwise be read as this one's and searched for the
  // wrong script's secrets.
  for (const std::string& file : {path + ".log", json, metrics}) ::unlink(file.c_str());
  {
    // The inner block destroys the engine before its files are read back.
    CScriptEngine engine;
    if (engine.OpenScript(path + " -J:" + json + " -M:" + metrics, engine.m_errorText) != 1) return;
    // The cap bounds the work one script can cause. Rejected commands use up a step as well.
    for (int step = 0; step < 200; ++step) {
      int group = engine.NextCommand();
      if (group == GROUP_NONE) break;
      if (group == GROUP_REJECTED) continue;
      // Every transfer ends, half of them failing with a text that repeats the argument.
      bool ok = step % 2 == 0;
      // The argument goes into both the remote path and the error text, so a password that lands
      // in an argument has two ways into the records.
      engine.RecordTransfer("/srv/in/" + engine.m_argument, 1000, ok,
                            "Unable to open " + engine.m_argument);
    }
    // The run's error repeats the engine's last error text, which is one more path from the script
    // to the output.
    std::string error = "Error Message: " + engine.m_errorText.Text();
    engine.RecordRunEnd(700, &error);
  }
  // The texts that carry what the script wrote; times, counts and command words are the
  // program's own.
  std::vector<std::string> texts = ParseMetrics(ReadFile(metrics));
  std::istringstream each(ReadFile(json));
  for (std::string line; std::getline(each, line);) {
    // getline() strips the newline that ParseLine() insists on, so it is put back.
    for (const auto& [key, value] : ParseLine(line + "\n"))
      if (key != "start" && key != "end" && key != "command") texts.push_back(value);
  }
  for (const std::string& secret : PlainSecrets(script))
    for (const std::string& text : texts) FUZZ_CHECK(text.find(secret) == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  // The first choice drawn from the input selects the path: the whole engine over a script, or the
  // writers alone.
  if (input.ConsumeBool())
    ThroughEngine(input);
  else
    Writers(input);
  return 0;
}
