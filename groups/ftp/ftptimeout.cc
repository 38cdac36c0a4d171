// The network time-out of the ftp group: while a step waits on the server (a connect, a reply,
// a transfer), a connection on which nothing moves for `nettimeout` seconds fails the step and
// the connection to that server is given up. A slow peer that keeps moving never times out.
#include "engine/dialog.h"
#include "engine/errortext.h"
#include "engine/limits.h"
#include "engine/nettimeout.h"
#include "engine/scriptengine.h"
#include "groups/ftp/ftpgroup.h"
#include "platform/looptimer.h"

namespace {

// How often a wait checks its clock; the time-out is whole seconds, so this is its precision.
constexpr unsigned kSilenceCheckMs = 250;

}  // namespace

void CFtpGroup::WatchSilence() {
  NoteActivity();
  if (m_engine->NetTimeoutSeconds() <= 0 || !m_silenceTimer || m_silenceTimer->Running()) return;
  m_silenceTimer->Start(kSilenceCheckMs);
}

void CFtpGroup::NoteActivity() { m_lastActivity = std::chrono::steady_clock::now(); }

void CFtpGroup::OnSilenceTick() {
  const int seconds = m_engine->NetTimeoutSeconds();
  // Only a wait of the running ftp command counts: one left behind by an error the run
  // controller reported is cleaned up when the next ftp command comes.
  if (seconds <= 0 || !(m_control.Awaiting() || m_transferActive) ||
      m_engine->m_currentGroup != GROUP_FTP) {
    m_silenceTimer->Stop();
    return;
  }
  if (std::chrono::steady_clock::now() - m_lastActivity < std::chrono::seconds(seconds)) return;
  m_silenceTimer->Stop();
  m_errorText->Set(NoAnswerText(m_hostName, m_remotePort, seconds));
  // A server that stopped answering cannot be trusted with the next command either.
  m_engine->WriteLog("Control connection closed: the server stopped answering\r\n", 4);
  AbandonTransfer();
  m_control.Close();
  m_control.ForgetDueReplies();
  m_done.Fail();
}
