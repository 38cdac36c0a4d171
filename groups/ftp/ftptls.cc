// TLS for an FTP login: the settings its connections ask the opener for, and the steps between
// the greeting and USER: AUTH TLS and the upgrade of the control connection (explicit), then
// PBSZ 0 and PROT P, so every data connection is TLS too. A refused AUTH TLS ends the login
// before any USER or PASS could go out in plain text.
#include "engine/errortext.h"
#include "engine/scriptengine.h"
#include "groups/ftp/ftpgroup.h"
#include "groups/net/tlsoptions.h"
#include "platform/streamopener.h"

const STlsSettings* CFtpGroup::TlsSettings() {
  if (m_tlsMode == kTlsNone) return nullptr;
  m_tls.enabled = true;
  return &m_tls;
}

int CFtpGroup::ControlPort() const {
  return m_tlsMode == kTlsImplicit && !m_remotePortGiven ? 990 : m_remotePort;
}

int CFtpGroup::AfterGreeting() {
  if (m_tlsMode == kTlsImplicit) return SendProtection();
  m_state = FS_AUTH;
  m_engine->SetStatusText("Asking for TLS");
  return SendCommand("AUTH TLS\r\n") ? 0 : STEP_ERROR;
}

int CFtpGroup::AfterAuthReply(int code) {
  m_control.ReplyTaken();
  if (code != 234) {
    // Going on in plain text would send the login in the clear to a server asked for TLS.
    m_control.Close();
    m_errorText->Format("The server %s refused AUTH TLS (%d%s); no login was sent",
                        m_hostName.c_str(), code, m_lastReply.c_str());
    return STEP_ERROR;
  }
  SStreamRequest request;
  request.host = m_hostName;
  request.tls = TlsSettings();
  request.sessions = &m_sessions;
  if (m_tls.insecure)
    m_engine->LogFormat(1, false, "%s\r\n", TlsInsecureWarning(m_hostName).c_str());
  return m_control.StartTls(request) ? 0 : STEP_ERROR;
}

int CFtpGroup::OnControlSecured() {
  int step = SendProtection();
  if (step == STEP_ERROR) return 0;
  return 1;
}

int CFtpGroup::SendProtection() {
  m_state = FS_PBSZ;
  m_engine->SetStatusText("Protecting the data connections");
  return SendCommand("PBSZ 0\r\n") ? 0 : STEP_ERROR;
}
