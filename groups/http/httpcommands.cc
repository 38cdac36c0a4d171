// The http command table, the commands that only change settings, and the start of a transfer.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "engine/dialog.h"
#include "engine/errortext.h"
#include "engine/limits.h"
#include "engine/scriptengine.h"
#include "groups/http/httpgroup.h"
#include "groups/net/tlssetting.h"
#include "groups/net/transferargs.h"
#include "groups/http/httpurl.h"
#include "platform/linetext.h"
#include "platform/currentdir.h"
#include "platform/looptimer.h"
#include "platform/nocase.h"

// Dispatch searches this table from the top, ignoring case, and runs the first match, so a new
// command needs a row here as well as its function.
const CHttpGroup::SCommand CHttpGroup::s_commands[] = {
    {"localpath", &CHttpGroup::CmdLocalPath}, {"pattern", &CHttpGroup::CmdPattern},
    {"notpattern", &CHttpGroup::CmdNotPattern}, {"remoteport", &CHttpGroup::CmdRemotePort},
    {"get", &CHttpGroup::CmdGet},             {"mget", &CHttpGroup::CmdMget},
    {"mgetc", &CHttpGroup::CmdMgetc},         {"setting", &CHttpGroup::CmdSetting},
    {"send", &CHttpGroup::CmdSend},           {"proxy", &CHttpGroup::CmdProxy},
    {"proxyport", &CHttpGroup::CmdProxyPort},
};

CHttpGroup::CHttpGroup() = default;

CHttpGroup::~CHttpGroup() { FailTransfer(); }

int CHttpGroup::Attach(CErrorText* errorText, CScriptEngine* engine, IOrvexDialog* dialog) {
  CGroupHandler::Attach(errorText, engine, dialog);
  // The timer's callback uses this object, which owns the timer. Until it exists, StartWatchdog
  // and StopWatchdog do nothing.
  m_watchdog = std::make_unique<CLoopTimer>(dialog->Loop(), [this] { OnWatchdog(); });
  m_localPath = CurrentDirectory();
  return 1;
}

int CHttpGroup::Dispatch(const std::string& command, const std::string& argument,
                         CCompletion done) {
  m_engine->SetTitle(BANNER);
  // The completion is stored before the command runs, because the setting commands call it through
  // Finished before they return. A transfer keeps it until OnConnected has queued the request.
  m_done = std::move(done);
  for (const SCommand& entry : s_commands) {
    if (!EqualsNoCase(entry.word, command)) continue;
    int result = (this->*entry.run)(argument);
    // Commands report failure with 0, and what a transfer had already set up is dropped here in
    // one place.
    if (!result) FailTransfer();
    return result;
  }
  m_errorText->Format("Invalid HTTP command: %s", command.c_str());
  return 0;
}

int CHttpGroup::Finished() {
  m_done.Next();
  return 1;
}

int CHttpGroup::CmdLocalPath(const std::string& argument) {
  // Only an empty argument means the current folder; "in" is a folder like any other.
  m_localPath = argument.empty() ? CurrentDirectory() : argument;
  m_localPathIsFolder = false;
  return Finished();
}

int CHttpGroup::CmdPattern(const std::string& argument) {
  if (!TakePatternList("Pattern list", argument, m_pattern, *m_errorText)) return 0;
  return Finished();
}

int CHttpGroup::CmdNotPattern(const std::string& argument) {
  if (!TakePatternList("Pattern list", argument, m_notPattern, *m_errorText)) return 0;
  return Finished();
}

// Does the work of both port commands. The port is written only once the argument has passed, so a
// bad one leaves the earlier port in force. A 0 from PortArgument counts as a refusal, so port 0
// cannot be set. errorFormat must hold one %s for the argument.
int CHttpGroup::ReadPort(const std::string& argument, const char* status,
                         const char* errorFormat, std::uint16_t& port) {
  std::uint16_t value = PortArgument(argument);
  if (value == 0) {
    m_errorText->Format(errorFormat, argument.c_str());
    return 0;
  }
  m_engine->SetStatusText(status);
  port = value;
  return Finished();
}

int CHttpGroup::CmdRemotePort(const std::string& argument) {
  return ReadPort(argument, "Setting remote port", "Invalid remote port: %s", m_remotePort);
}

int CHttpGroup::CmdProxyPort(const std::string& argument) {
  return ReadPort(argument, "Setting remote proxy port", "Invalid remote proxy port: %s",
                  m_proxyPort);
}

int CHttpGroup::CmdProxy(const std::string& argument) {
  if (argument.size() > kMaxHostName) {
    m_errorText->Format("Proxy host name longer than %zu characters", kMaxHostName);
    return 0;
  }
  // An empty argument clears the proxy, and later transfers then connect to the host itself.
  m_proxyHost = argument;
  return Finished();
}

int CHttpGroup::CmdSetting(const std::string& argument) {
  switch (TakeTlsSetting(argument, m_tls, "HTTP", *m_engine, *m_errorText)) {
    case ETlsSettingStep::taken:
      return Finished();
    case ETlsSettingStep::failed:
      return 0;
    case ETlsSettingStep::notTls:
      break;
  }
  if (EqualsNoCase(argument, "getcannotfail")) {
    m_getCannotFail = 1;
  } else if (EqualsNoCase(argument, "getcanfail")) {
    m_getCannotFail = 0;
  } else if (EqualsNoCase(argument, "http10")) {
    m_http10 = true;
  } else if (EqualsNoCase(argument, "http11")) {
    m_http10 = false;
  } else if (StartsWithNoCase(argument, "maxredirects=")) {
    std::string value = argument.substr(std::strlen("maxredirects="));
    if (value.empty() || value.size() > 4 ||
        !std::all_of(value.begin(), value.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
      m_errorText->Format("Invalid HTTP setting: %s", argument.c_str());
      return 0;
    }
    m_maxRedirects = std::stoi(value);
  } else if (!EqualsNoCase(argument, "passive") && !EqualsNoCase(argument, "port")) {
    m_errorText->Format("Invalid HTTP setting: %s", argument.c_str());
    return 0;
  }
  return Finished();
}

int CHttpGroup::CmdGet(const std::string& argument) { return StartTransfer(argument, HM_GET); }
int CHttpGroup::CmdMget(const std::string& argument) { return StartTransfer(argument, HM_MGET); }
int CHttpGroup::CmdMgetc(const std::string& argument) {
  return StartTransfer(argument, HM_MGETC);
}

int CHttpGroup::CmdSend(const std::string& argument) {
  // Only the line queued at connect finds a connection waiting for its request.
  if (!m_idleFailure.empty()) {
    m_errorText->Set(m_idleFailure);
    m_idleFailure.clear();
    return 0;
  }
  if (!m_transferActive || !m_connected || !m_stream || !m_stream->IsOpen()) {
    m_errorText->Clear();
    return 0;
  }
  return SendRequest(argument);
}

int CHttpGroup::PrepareLocalFolder() {
  namespace fs = std::filesystem;
  std::error_code error;
  if (fs::is_directory(m_localPath, error)) return 1;
  if (fs::exists(fs::symlink_status(m_localPath, error))) {
    m_errorText->Format("The local path %s is a file, not a folder: an mget saves each file "
                        "in a folder", m_localPath.c_str());
    return 0;
  }
  fs::create_directories(m_localPath, error);
  if (error) {
    m_errorText->Format("Unable to create local folder %s, reason: %s", m_localPath.c_str(),
                        error.message().c_str());
    return 0;
  }
  m_engine->LogFormat(4, false, "Local folder %s created\r\n", m_localPath.c_str());
  return 1;
}

int CHttpGroup::StartTransfer(const std::string& url, int mode) {
  // Whatever an earlier transfer left behind goes first; a kept connection stays.
  if (m_transferActive || m_download.IsOpen()) FailTransfer();
  ResetTransfer();
  m_mode = mode;
  m_multi = mode != HM_GET;
  if (HoldsLineBreakOrNul(url)) {
    m_errorText->Set("The URL holds CR, LF or NUL and is not sent to the server");
    return 0;
  }
  std::string scheme = UrlScheme(url);
  if (!IsFetchedScheme(scheme)) {
    m_errorText->Format("Unsupported URL scheme %s (only http and https are fetched): %s",
                        scheme.c_str(), url.c_str());
    return 0;
  }
  if (m_multi && !PrepareLocalFolder()) return 0;
  m_engine->ShowTransfer(0, 0);
  m_namePath = ParseUrl(url).path;
  return OpenUrl(url);
}

namespace {

// The request goes through a pending "http.send GET target" line, which has the line limit.
const std::size_t kTargetLimit = MAX_LINE - std::strlen(kSendPrefix);

}  // namespace

CHttpGroup::EPlanFault CHttpGroup::PlanUrl(const std::string& url, SRequestPlan& plan) const {
  plan.url = ParseUrl(url);
  if (plan.url.badPort) return EPlanFault::badPort;
  if (plan.url.host.size() > kMaxHostName) return EPlanFault::longHost;
  const bool https = plan.url.scheme == "https";
  plan.port = plan.url.port != 0 ? plan.url.port : https ? 443 : m_remotePort;
  const bool proxied = !m_proxyHost.empty();
  if ((proxied ? m_proxyHost : plan.url.host).empty()) return EPlanFault::noPeer;
  plan.target = EncodeTarget(plan.url.path.empty() ? std::string("/") : plan.url.path);
  const std::string hostField = HostHeader(plan.url.host, plan.port, https ? 443 : 80);
  // A proxy needs the whole URL, in the form it takes: "http://host[:port]/target".
  plan.proxyUrl = (https ? "https://" : "http://") + hostField + plan.target;
  // https through a proxy goes inside its tunnel, so it names only the path too.
  const std::string& requestTarget = !proxied || https ? plan.target : plan.proxyUrl;
  if (requestTarget.size() > kTargetLimit) return EPlanFault::longTarget;
  plan.peerHost = proxied ? m_proxyHost : plan.url.host;
  plan.peerPort = proxied ? m_proxyPort : plan.port;
  plan.key = ConnectionKey(plan.peerHost, plan.peerPort, https, plan.url.host, plan.port,
                           proxied);
  plan.block = RequestBlock("GET " + requestTarget, hostField, m_http10);
  return EPlanFault::none;
}

int CHttpGroup::OpenUrl(const std::string& url) {
  SRequestPlan plan;
  const EPlanFault fault = PlanUrl(url, plan);
  if (fault == EPlanFault::badPort) {
    m_errorText->Format("Invalid host or port in the URL %s", url.c_str());
    return 0;
  }
  if (fault == EPlanFault::longHost) {
    m_errorText->Format("Host name longer than %zu characters", kMaxHostName);
    return 0;
  }
  m_url = std::move(plan.url);
  m_port = plan.port;
  m_engine->SetStatusText("Connecting to remote host");
  m_engine->SetRemoteHost(m_url.host);
  if (fault == EPlanFault::noPeer) {
    m_errorText->Clear();
    return 0;
  }
  m_target = std::move(plan.target);
  m_proxyUrl = std::move(plan.proxyUrl);
  if (fault == EPlanFault::longTarget) {
    m_errorText->Format("URL longer than a request line takes (%zu characters): %s",
                        kTargetLimit, url.c_str());
    return 0;
  }
  m_visited.push_back(m_proxyUrl);
  m_peerHost = std::move(plan.peerHost);
  m_peerPort = plan.peerPort;
  m_transferActive = true;
  m_retried = false;
  StartWatchdog();
  // A request sent ahead for another get leaves an answer on the connection that no one wants.
  if (!m_aheadBlock.empty() && m_aheadBlock != plan.block) CloseSocket();
  if (m_stream && m_stream->IsOpen() && !m_keptPeer.empty() && m_keptPeer == plan.key) {
    m_keptPeer.clear();  // busy with this request now
    m_reused = true;
    return Connected();
  }
  m_reused = false;
  CloseSocket();
  m_engine->LogFormat(4, false, "HTTP Connect: %s\r\n", HostField().c_str());
  return m_lookup.Start(m_peerHost, m_dialog, [this](int error) { OnLookupDone(error); });
}
