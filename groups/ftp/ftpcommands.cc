// The ftp command table, the commands that only change settings, and the simple commands that
// send one protocol line and end on its reply.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "engine/dialog.h"
#include "engine/errortext.h"
#include "engine/limits.h"
#include "engine/linesecret.h"
#include "engine/scriptengine.h"
#include "groups/ftp/ftpgroup.h"
#include "groups/net/tlssetting.h"
#include "groups/net/transferargs.h"
#include "groups/ftp/ftpnames.h"
#include "platform/linetext.h"
#include "platform/currentdir.h"
#include "platform/looptimer.h"
#include "platform/nocase.h"

namespace {

constexpr std::size_t kMaxLoginValue = 56;  // a USER or PASS value

// The word of a `quote` line that carries a secret: PASS or ACCT, in any case.
}  // namespace

const CFtpGroup::SCommand CFtpGroup::s_commands[] = {
    {"open", &CFtpGroup::CmdOpen},         {"remoteport", &CFtpGroup::CmdRemotePort},
    {"username", &CFtpGroup::CmdUserName}, {"password", &CFtpGroup::CmdPassword},
    {"binary", &CFtpGroup::CmdBinary},     {"ascii", &CFtpGroup::CmdAscii},
    {"localpath", &CFtpGroup::CmdLocalPath}, {"remotepath", &CFtpGroup::CmdRemotePath},
    {"pattern", &CFtpGroup::CmdPattern},   {"notpattern", &CFtpGroup::CmdNotPattern},
    {"quote", &CFtpGroup::CmdQuote},       {"rename", &CFtpGroup::CmdRename},
    {"renameto", &CFtpGroup::CmdRenameTo}, {"makedir", &CFtpGroup::CmdMakeDir},
    {"removedir", &CFtpGroup::CmdRemoveDir}, {"list", &CFtpGroup::CmdList},
    {"dir", &CFtpGroup::CmdList},          {"ls", &CFtpGroup::CmdLs},
    {"nlst2", &CFtpGroup::CmdNlst2},       {"cd", &CFtpGroup::CmdCd},
    {"delete", &CFtpGroup::CmdDelete},     {"mdelete", &CFtpGroup::CmdMdelete},
    {"get", &CFtpGroup::CmdGet},           {"mget", &CFtpGroup::CmdMget},
    {"mgetc", &CFtpGroup::CmdMgetc},       {"undodat", &CFtpGroup::CmdUndoDat},
    {"mgetd", &CFtpGroup::CmdMgetd},       {"mgetcd", &CFtpGroup::CmdMgetcd},
    {"put", &CFtpGroup::CmdPut},           {"mput", &CFtpGroup::CmdMput},
    {"mputcd", &CFtpGroup::CmdMputcd},     {"mputd", &CFtpGroup::CmdMputd},
    {"mputc", &CFtpGroup::CmdMputc},       {"append", &CFtpGroup::CmdAppend},
    {"close", &CFtpGroup::CmdClose},       {"setting", &CFtpGroup::CmdSetting},
};

CFtpGroup::CFtpGroup() = default;

CFtpGroup::~CFtpGroup() {
  m_silenceTimer.reset();
  m_dataBuffer.reset();
  m_listing.clear();
  m_data.StopListening();
  m_data.Close();
  m_lookup.Cancel();
  CloseLocalFile();
}

int CFtpGroup::Attach(CErrorText* errorText, CScriptEngine* engine, IOrvexDialog* dialog) {
  CGroupHandler::Attach(errorText, engine, dialog);
  m_links.errorText = errorText;
  m_links.engine = engine;
  m_links.dialog = dialog;
  m_localPath = CurrentDirectory();
  m_silenceTimer = std::make_unique<CLoopTimer>(dialog->Loop(), [this] { OnSilenceTick(); });
  return 1;
}

int CFtpGroup::Dispatch(const std::string& command, const std::string& argument,
                        CCompletion done) {
  m_done = std::move(done);
  m_engine->SetTitle(BANNER);
  OrphanedStep();
  // A quoted SIZE speaks for the next get only while nothing else can change that file.
  static constexpr const char* kKeepSize[] = {"get", "quote", "localpath", "binary", "ascii"};
  if (std::none_of(std::begin(kKeepSize), std::end(kKeepSize),
                   [&](const char* word) { return EqualsNoCase(word, command); }))
    m_sizeAsked = -1;
  for (const SCommand& entry : s_commands) {
    if (!EqualsNoCase(entry.word, command)) continue;
    int result = (this->*entry.run)(argument);
    if (!result) AbandonTransfer();
    return result;
  }
  m_errorText->Format("Invalid FTP command: %s", command.c_str());
  AbandonTransfer();
  return 0;
}

int CFtpGroup::Finished() {
  m_done.Next();
  return 1;
}

void CFtpGroup::Complete(int step) {
  switch (step) {
    case STEP_NEXT:
      m_done.Next();
      break;
    case STEP_REPEAT:
      m_done.Repeat();
      break;
    default:
      m_done.Fail();  // the text is written
      break;
  }
}

// The error label took over: what the command still had at work goes now, not at the next ftp
// command, so no late reply or data can act on it.
void CFtpGroup::Abandon() {
  m_done = {};
  OrphanedStep();
}

int CFtpGroup::CmdOpen(const std::string& argument) {
  // Blanks alone are no host either: the lookup would fail with a text that hides the cause.
  if (argument.find_first_not_of(" \t") == std::string::npos) {
    m_errorText->Set("ftp.open needs a host name");
    return 0;
  }
  if (m_control.IsOpen()) {
    // A socket whose connect failed was never a connection: it goes without a word.
    SNetAddress peer;
    if (m_control.PeerAddress(peer) == 0)
      m_engine->WriteLog("Closing the earlier control connection\r\n", 4);
    AbandonTransfer();
    m_control.Close();
  }
  m_lookup.Cancel();
  m_control.ForgetDueReplies();
  m_hostName = argument;
  m_links.hostName = argument;
  m_sessions.Clear();  // a new login: its server's sessions only
  m_extendedRefused = false;
  m_serverEnd.clear();
  m_serverType = -1;  // whatever the new server starts with
  m_listingWrapped = false;
  m_state = FS_CONNECT;
  m_engine->SetStatusText("Connecting to remote host");
  m_engine->SetRemoteHost(argument);
  m_engine->LogFormat(4, false, "OPEN %s\r\n", argument.c_str());
  return m_lookup.Start(argument, m_dialog,
                        [this](int error) { OnLookupDone(error); });
}

int CFtpGroup::CmdRemotePort(const std::string& argument) {
  std::uint16_t port = PortArgument(argument);
  if (port == 0) {
    m_errorText->Format("Invalid remote port: %s", argument.c_str());
    return 0;
  }
  m_engine->SetStatusText("Setting remote port");
  m_remotePort = port;
  m_remotePortGiven = true;
  return Finished();
}

int CFtpGroup::CmdUserName(const std::string& argument) {
  if (argument.size() > kMaxLoginValue) {
    m_errorText->Format("User name longer than %zu characters", kMaxLoginValue);
    return 0;
  }
  return SendSimple(FS_USER, "Sending username", "USER " + argument + "\r\n");
}

int CFtpGroup::CmdPassword(const std::string& argument) {
  if (argument.size() > kMaxLoginValue) {
    m_errorText->Format("Password longer than %zu characters", kMaxLoginValue);
    return 0;
  }
  if (!argument.empty()) m_engine->AddSecret(argument);
  return SendSimple(FS_PASS, "Sending password", "PASS " + argument + "\r\n");
}

int CFtpGroup::CmdBinary(const std::string&) {
  m_listingWrapped = false;
  m_transferType = TT_BINARY;
  m_typeChosen = true;
  m_serverType = TT_BINARY;
  return SendSimple(FS_TYPE, "Setting transfer mode to binary", "TYPE I\r\n");
}

int CFtpGroup::CmdAscii(const std::string&) {
  // The ascii line of a listing's wrapper changes what the server sends, not the script's type.
  if (!m_listingWrapped) {
    m_transferType = TT_ASCII;
    m_typeChosen = true;
  }
  m_serverType = TT_ASCII;
  return SendSimple(FS_TYPE, "Setting transfer mode to ascii", "TYPE A\r\n");
}

bool CFtpGroup::ListingNeedsWrapper() const {
  return m_transferType == TT_BINARY && m_serverType != TT_ASCII;
}

// Listings travel in ascii, and the type is binary again after them.
void CFtpGroup::QueueWrapped(const std::string& line) {
  m_listingWrapped = true;
  m_engine->QueueBackLiteral("ftp.ascii");
  m_engine->QueueBackLiteral(line);
  m_engine->QueueBackLiteral("ftp.binary");
}

// A transfer runs in the type the script chose. The server may be in another one: a listing
// that failed inside its ascii wrapper under an error label, or a new connection.
int CFtpGroup::SendTypeFirst() {
  m_serverType = m_transferType;
  m_state = FS_TYPE;
  m_typeThenRepeat = true;
  return SendCommand(m_transferType == TT_BINARY ? "TYPE I\r\n" : "TYPE A\r\n");
}

int CFtpGroup::CmdLocalPath(const std::string& argument) {
  m_localPath = LocalPathArgument(argument);
  return Finished();
}

int CFtpGroup::CmdRemotePath(const std::string& argument) {
  m_remotePath = argument;
  return Finished();
}

int CFtpGroup::CmdPattern(const std::string& argument) {
  if (!TakePatternList("Pattern list", argument, m_pattern, *m_errorText)) return 0;
  return Finished();
}

int CFtpGroup::CmdNotPattern(const std::string& argument) {
  if (!TakePatternList("Pattern list", argument, m_notPattern, *m_errorText)) return 0;
  return Finished();
}

int CFtpGroup::CmdQuote(const std::string& argument) {
  // PASS and ACCT (after any blanks) carry a secret: the log and the status show the verb only.
  std::size_t secretAt = QuotedSecretAt(argument);
  bool masked = secretAt != std::string::npos;
  std::string shown = argument;
  if (masked) {
    shown.resize(secretAt);
    if (shown.back() != ' ' && shown.back() != '\t') shown += ' ';
    shown += "xxxxxxxx";
  }
  if (masked && secretAt < argument.size()) m_engine->AddSecret(argument.substr(secretAt));
  m_state = FS_QUOTE;
  // A size asked for here is what the next download of that file must deliver.
  m_sizeAsked = -1;
  m_sizeAskedName.clear();
  if (StartsWithNoCase(argument, "SIZE ")) m_sizeAskedName = argument.substr(5);
  m_engine->SetStatusText("Sending command " + shown);
  std::string logged = shown + "\r\n";
  return SendCommand(argument + "\r\n", masked ? logged.c_str() : nullptr);
}

int CFtpGroup::CmdRename(const std::string& argument) {
  m_state = FS_RENAME;
  if (argument.empty() || m_remotePath.empty()) {
    m_errorText->Set("Empty old or new filename");
    return 0;
  }
  if (HoldsLineBreakOrNul(m_remotePath)) {  // its RNTO could never be sent: leave the file alone
    m_errorText->Set("The argument holds CR, LF or NUL and is not sent to the server");
    return 0;
  }
  m_engine->SetStatusText("Renaming remote file " + argument);
  if (!SendCommand("RNFR " + argument + "\r\n")) return 0;
  // At the head, so the RNTO follows the RNFR even inside a batch.
  m_engine->QueueFrontLiteral("ftp.renameto " + m_remotePath);
  return 1;
}

int CFtpGroup::CmdRenameTo(const std::string& argument) {
  m_state = FS_RENAME;
  return SendCommand("RNTO " + argument + "\r\n");
}

int CFtpGroup::CmdMakeDir(const std::string& argument) {
  return SendSimple(FS_MKD, "Making directory " + argument, "MKD " + argument + "\r\n");
}

int CFtpGroup::CmdRemoveDir(const std::string& argument) {
  return SendSimple(FS_RMD, "Removing directory " + argument, "RMD " + argument + "\r\n");
}

int CFtpGroup::CmdCd(const std::string& argument) {
  return SendSimple(FS_CWD, "Changing directory " + argument, "CWD " + argument + "\r\n");
}

int CFtpGroup::CmdDelete(const std::string& argument) {
  return SendSimple(FS_DELE, "Deleting file " + argument, "DELE " + argument + "\r\n");
}

int CFtpGroup::CmdClose(const std::string&) {
  return SendSimple(FS_QUIT, "Closing connection", "QUIT\r\n");
}

int CFtpGroup::CmdUndoDat(const std::string&) {
  m_deleteSource = 0;
  return Finished();
}

int CFtpGroup::CmdSetting(const std::string& argument) {
  struct SSetting {
    const char* name;
    int CFtpGroup::*field;
    int value;
    const char* logLine;
  };
  static const SSetting settings[] = {
      {"passive", &CFtpGroup::m_passive, 1, "FTP.Setting - Passive mode\r\n"},
      {"port", &CFtpGroup::m_passive, 0, "FTP.Setting - Port mode\r\n"},
      {"epsv", &CFtpGroup::m_epsv, 1, "FTP.Setting - EPSV and EPRT on IPv4 too\r\n"},
      {"noepsv", &CFtpGroup::m_epsv, 0, "FTP.Setting - PASV and PORT on IPv4\r\n"},
      {"getcannotfail", &CFtpGroup::m_getCannotFail, 1,
       "FTP.Setting - Get command can not fail\r\n"},
      {"getcanfail", &CFtpGroup::m_getCannotFail, 0, "FTP.Setting - Get command can fail\r\n"},
      {"tls", &CFtpGroup::m_tlsMode, kTlsExplicit,
       "FTP.Setting - TLS after the greeting (AUTH TLS), data connections too\r\n"},
      {"implicittls", &CFtpGroup::m_tlsMode, kTlsImplicit,
       "FTP.Setting - TLS from the first byte, data connections too\r\n"},
      {"notls", &CFtpGroup::m_tlsMode, kTlsNone, "FTP.Setting - No TLS\r\n"},
  };
  switch (TakeTlsSetting(argument, m_tls, "FTP", *m_engine, *m_errorText)) {
    case ETlsSettingStep::taken:
      return Finished();
    case ETlsSettingStep::failed:
      return 0;
    case ETlsSettingStep::notTls:
      break;
  }
  for (const SSetting& setting : settings) {
    if (!EqualsNoCase(setting.name, argument)) continue;
    this->*setting.field = setting.value;
    m_engine->WriteLog(setting.logLine, 6);
    return Finished();
  }
  m_errorText->Format("Invalid FTP setting: %s", argument.c_str());
  return 0;
}

int CFtpGroup::SendSimple(int state, const std::string& status, const std::string& line) {
  m_state = state;
  m_engine->SetStatusText(status);
  return SendCommand(line);
}
