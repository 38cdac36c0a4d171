#include "engine/runrecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/scriptengine.h"
#include "platform/replacefile.h"
#include "platform/terminaltext.h"

namespace {

std::string Seconds(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", seconds < 0 ? 0.0 : seconds);
  return text;
}

// Appends the character at `at`, a byte of 0x80 or more: a valid UTF-8 sequence as it is, any
// other byte read as Latin-1. Returns the bytes of `text` it took.
std::size_t AppendNonAscii(std::string& out, const std::string& text, std::size_t at) {
  std::size_t length = Utf8SequenceLength(text, at);
  if (length != 0) {
    out.append(text, at, length);
    return length;
  }
  const auto byte = static_cast<unsigned char>(text[at]);
  out += static_cast<char>(0xC0 | (byte >> 6));
  out += static_cast<char>(0x80 | (byte & 0x3F));
  return 1;
}

// A label value of the text format: backslash, quote and line feed escaped, and other bytes
// than valid UTF-8 read as Latin-1, since a collector refuses the whole file over one of them.
std::string LabelValue(const std::string& text) {
  std::string out;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (static_cast<unsigned char>(c) >= 0x80) {
      at += AppendNonAscii(out, text, at) - 1;
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (std::size_t at = 0; at < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c >= 0x80) {
      at += AppendNonAscii(out, text, at);
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
    ++at;
  }
  out += '"';
  return out;
}

std::string IsoUtcTime(std::time_t when) {
  std::tm parts{};
  ::gmtime_r(&when, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::string CRunRecord::TransferLine(const STransferOutcome& o) {
  return "{\"group\":" + JsonString(o.group) + ",\"command\":" + JsonString(o.command) +
         ",\"remote\":" + JsonString(o.remote) +
         ",\"local\":" + (o.local.empty() ? std::string("null") : JsonString(o.local)) +
         ",\"bytes\":" + std::to_string(o.bytes) + ",\"seconds\":" + Seconds(o.seconds) +
         ",\"ok\":" + (o.ok ? "true" : "false") +
         ",\"error\":" + (o.ok ? std::string("null") : JsonString(o.error)) + "}\n";
}

std::string CRunRecord::RunLine(const SRunOutcome& o) const {
  std::uint64_t files = 0, bytes = 0;
  for (const auto& [group, totals] : m_totals) {
    files += totals.files;
    bytes += totals.bytes;
  }
  return "{\"script\":" + JsonString(o.script) + ",\"start\":" + JsonString(IsoUtcTime(o.start)) +
         ",\"end\":" + JsonString(IsoUtcTime(o.end)) +
         ",\"exit_code\":" + std::to_string(o.exitCode) +
         ",\"error\":" + (o.error ? JsonString(*o.error) : std::string("null")) +
         ",\"files\":" + std::to_string(files) + ",\"bytes\":" + std::to_string(bytes) + "}\n";
}

std::string CRunRecord::MetricsText(const SRunOutcome& o) const {
  const std::string script = "script=\"" + LabelValue(o.script) + "\"";
  std::string text;
  auto gauge = [&](const char* name, const char* help, const std::string& value) {
    text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " gauge\n" + name +
            "{" + script + "} " + value + "\n";
  };
  gauge("orvex_last_run_exit_code", "Exit code of the last run (0 ran to its end, 700 error, "
        "701 cancelled).", std::to_string(o.exitCode));
  gauge("orvex_last_run_start_timestamp_seconds", "When the last run started, in seconds since "
        "the epoch.", std::to_string(static_cast<long long>(o.start)));
  gauge("orvex_last_run_duration_seconds", "How long the last run took.", Seconds(o.seconds));
  auto counter = [&](const char* name, const char* help, auto value) {
    text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " counter\n";
    for (const auto& [group, totals] : m_totals) {
      text += std::string(name) + "{" + script + ",group=\"" + LabelValue(group) + "\"} " +
              std::to_string(value(totals)) + "\n";
    }
  };
  counter("orvex_transferred_bytes_total", "Bytes the last run transferred, by group.",
          [](const STotals& t) { return t.bytes; });
  counter("orvex_transferred_files_total", "Files the last run transferred, by group.",
          [](const STotals& t) { return t.files; });
  return text;
}

void CRunRecord::AddTransfer(const STransferOutcome& outcome) {
  if (outcome.ok) {
    STotals& totals = m_totals[outcome.group];
    ++totals.files;
    totals.bytes += outcome.bytes;
  }
  AppendLine(TransferLine(outcome));
}

void CRunRecord::EndRun(const SRunOutcome& outcome) {
  if (m_ended) return;
  m_ended = true;
  AppendLine(RunLine(outcome));
  if (m_metricsPath.empty()) return;
  // Written beside the old file and renamed over it: a collector never reads half a file.
  CReplaceFile file;
  std::string text = MetricsText(outcome);
  int cause = file.Open(m_metricsPath);
  if (cause == 0) cause = file.Write(text.data(), text.size());
  if (cause == 0) cause = file.Commit();
  if (cause != 0) Warn("metrics file", m_metricsPath, CScriptEngine::FileErrorReason(cause).c_str());
}

// One write of the whole line to a descriptor opened for appending, so lines of runs sharing
// the file never interleave.
void CRunRecord::AppendLine(const std::string& line) {
  if (m_jsonPath.empty() || m_jsonFailed) return;
  if (m_jsonFd.Get() < 0) {
    m_jsonFd.Reset(::open(m_jsonPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (m_jsonFd.Get() < 0) {
      m_jsonFailed = true;
      Warn("JSON lines file", m_jsonPath, std::strerror(errno));
      return;
    }
  }
  ssize_t written = ::write(m_jsonFd.Get(), line.data(), line.size());
  if (written != static_cast<ssize_t>(line.size())) {
    const int cause = written < 0 ? errno : ENOSPC;
    if (written > 0) CutPartLine(static_cast<off_t>(written));
    m_jsonFailed = true;
    Warn("JSON lines file", m_jsonPath, std::strerror(cause));
  }
}

// The part of a line a full disk took would run into the next run's first line: it is cut off
// again, unless another run has appended since.
void CRunRecord::CutPartLine(off_t written) {
  const off_t end = ::lseek(m_jsonFd.Get(), 0, SEEK_CUR);
  struct stat info {};
  if (end < written || ::fstat(m_jsonFd.Get(), &info) != 0 || info.st_size != end) return;
  if (::ftruncate(m_jsonFd.Get(), end - written) != 0) {
    // The part stays; the warning still says the file is incomplete.
  }
}

void CRunRecord::Warn(const std::string& what, const std::string& path, const char* reason) {
  std::string warning = "Warning: the " + what + " " + path + " could not be written: " +
                        reason + "\n";
  ssize_t ignored = ::write(STDERR_FILENO, warning.data(), warning.size());
  (void)ignored;
}
