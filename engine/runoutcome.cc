// What the engine hands its run record: each transfer's outcome and the run's end, masked.
#include "engine/grouptable.h"
#include "engine/scriptengine.h"

namespace {

// Changes A to Z alone, whatever the locale, so the bytes of a UTF-8 character pass through
// unchanged.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

void CScriptEngine::NoteTransferStart() {
  // A command that is no transfer leaves the details and the flag of the transfer before it as
  // they are.
  if (!IsGroupTransfer(m_currentGroup, m_command)) return;
  const SGroupRow* row = FindGroup(m_currentGroup);
  m_transfer.group = row ? Lower(row->word) : std::string();
  m_transfer.command = Lower(m_command);
  m_transfer.remote = MaskSecrets(m_argument, m_argumentSecrets);
  m_transferStart = std::chrono::steady_clock::now();
  // Opens the transfer for one record; RecordTransfer closes it again.
  m_transferRecorded = false;
}

void CScriptEngine::RecordTransfer(const std::string& local, std::uint64_t bytes, bool ok,
                                   const std::string& error) {
  // The first report of a transfer wins: a failure reported after a success was recorded adds no
  // second line and no count.
  if (m_transferRecorded || IsAutomation()) return;
  m_transferRecorded = true;
  STransferOutcome outcome = m_transfer;
  outcome.local = MaskSecrets(local);
  outcome.bytes = bytes;
  outcome.seconds = SecondsSince(m_transferStart);
  outcome.ok = ok;
  // An error text passed along with a success is dropped.
  if (!ok) outcome.error = MaskSecrets(error);
  m_record.AddTransfer(outcome);
}

void CScriptEngine::SetTransferRemote(const std::string& remote) {
  // Once the outcome is recorded a new name comes too late and is ignored.
  if (!m_transferRecorded) m_transfer.remote = MaskSecrets(remote);
}

void CScriptEngine::RecordFailedTransfer(const std::string& error) {
  RecordTransfer(std::string(), 0, false, error);
}

void CScriptEngine::RecordRunEnd(int exitCode, const std::string* error) {
  if (IsAutomation()) return;
  SRunOutcome outcome;
  outcome.script = MaskSecrets(m_scriptPath);
  // A start time of zero means none was noted; the present time then stands in, so start and end
  // nearly coincide.
  outcome.start = m_startTime ? m_startTime : std::time(nullptr);
  outcome.end = std::time(nullptr);
  outcome.seconds = SecondsSince(m_runStart);
  outcome.exitCode = exitCode;
  // A null pointer leaves the error unset, which the run's line shows as null, unlike an empty
  // text.
  if (error) outcome.error = MaskSecrets(*error);
  m_record.EndRun(outcome);
}
