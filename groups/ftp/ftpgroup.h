// CFtpGroup: the handler of the `ftp` command group, an FTP client driven by script lines over
// one control connection (CFtpControl) and port-mode or passive data connections
// (CFtpDataChannel), all on the message loop. It dispatches the commands, turns each final reply
// into the next step and runs the transfers and batches. The run controller creates it on the
// first `ftp` command and destroys it at the end of the run; it owns its connections, buffers,
// local file and listing. It never blocks on the network and never sends QUIT unless the script
// runs `close`.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/grouphandler.h"
#include "groups/ftp/ftpcontrol.h"
#include "groups/ftp/ftpdatachannel.h"
#include "groups/ftp/ftplinks.h"
#include "groups/ftp/ftpreply.h"
#include "groups/net/hostlookup.h"
#include "platform/file.h"
#include "platform/replacefile.h"
#include "platform/stream.h"
#include "platform/tlssessionstore.h"
#include "platform/tlssettings.h"

class CLoopTimer;

// Which command awaits its reply (the numbers are internal; 15 and 16 are unused).
enum EFtpState {
  FS_NONE = 0,
  FS_CONNECT = 1,
  FS_USER = 2,
  FS_PASS = 3,
  FS_RETR = 4,
  FS_STOR = 5,
  FS_QUOTE = 6,
  FS_LIST = 7,
  FS_QUIT = 8,
  FS_TYPE = 9,
  FS_MKD = 10,
  FS_RMD = 11,
  FS_CWD = 12,
  FS_PORT = 13,
  FS_PASV = 14,
  FS_DELE = 17,
  FS_NLST = 18,
  FS_RENAME = 19,
  FS_AUTH = 20,
  FS_PBSZ = 21,
  FS_PROT = 22,
};

// `setting tls`, `implicittls`, `notls`.
constexpr int kTlsNone = 0;
constexpr int kTlsExplicit = 1;
constexpr int kTlsImplicit = 2;

// What the next NLST listing is for.
enum EListMode { LM_NONE = 0, LM_MGET = 1, LM_MGETC = 2, LM_LS = 3, LM_MPUTC = 4, LM_MDELETE = 5 };

enum ETransferType { TT_ASCII, TT_BINARY };

class CFtpGroup : public CGroupHandler,
                  private IFtpControlOwner,
                  private IFtpDataOwner {
 public:
  CFtpGroup();
  ~CFtpGroup() override;
  CFtpGroup(const CFtpGroup&) = delete;
  CFtpGroup& operator=(const CFtpGroup&) = delete;

  int Attach(CErrorText* errorText, CScriptEngine* engine, IOrvexDialog* dialog) override;
  using CGroupHandler::Dispatch;
  int Dispatch(const std::string& command, const std::string& argument,
               CCompletion done) override;
  void Abandon() override;

  // Multi-file steps, public so the lines a batch queues can be checked directly.
  void ProcessListing(const char* listing, std::size_t length);
  void ProcessListingBytes(std::vector<char> listing);
  // 1 when the name becomes a file to process, 0 when it is skipped; queues nothing.
  int ProcessListedName(const std::string& name);

  // Read-only views for tests.
  const std::string& LocalPath() const { return m_localPath; }
  const std::string& RemotePath() const { return m_remotePath; }
  int DeleteSource() const { return m_deleteSource; }
  int ListMode() const { return m_listMode; }
  int FileCount() const { return m_fileCount; }
  // What the last notice of a connection gave: 0 when it failed the step, else 1.
  int LastNoticeResult() const { return m_lastNotice; }

 private:
  using Command = int (CFtpGroup::*)(const std::string& argument);
  struct SCommand {
    const char* word;
    Command run;
  };
  static const SCommand s_commands[];

  // --- command set and settings (ftpcommands.cc)
  int Finished();  // ends the command (next), returns 1
  void Complete(int step);  // ends the command: STEP_NEXT, STEP_REPEAT or STEP_ERROR
  int CmdOpen(const std::string& argument);
  int CmdRemotePort(const std::string& argument);
  int CmdUserName(const std::string& argument);
  int CmdPassword(const std::string& argument);
  int CmdBinary(const std::string& argument);
  int CmdAscii(const std::string& argument);
  int CmdLocalPath(const std::string& argument);
  int CmdRemotePath(const std::string& argument);
  int CmdPattern(const std::string& argument);
  int CmdNotPattern(const std::string& argument);
  int CmdQuote(const std::string& argument);
  int CmdRename(const std::string& argument);
  int CmdRenameTo(const std::string& argument);
  int CmdMakeDir(const std::string& argument);
  int CmdRemoveDir(const std::string& argument);
  int CmdCd(const std::string& argument);
  int CmdDelete(const std::string& argument);
  int CmdClose(const std::string& argument);
  int CmdUndoDat(const std::string& argument);
  int CmdSetting(const std::string& argument);
  int SendSimple(int state, const std::string& status, const std::string& line);
  bool ListingNeedsWrapper() const;
  void QueueWrapped(const std::string& line);
  int SendTypeFirst();

  // --- connecting and the replies (ftpgroup.cc)
  // Sends one protocol line; logText replaces the line in the log (a masked secret).
  int SendCommand(const std::string& line, const char* logText = nullptr);
  void OnReplies(std::span<const SReplyLine> lines, int lastCode) override;
  void OnLookupDone(int error);
  int ConnectToServer(int error);
  int OnServerClosed(bool awaited, bool reset) override;
  void NoteServerEnd(bool reset);
  // Runs one notice of the group's own connections or lookup, whichever group is current: its
  // lines carry the ftp tag, and with no ftp command at work a failure is logged and kept for
  // the next command instead of failing another group's step.
  void RunNotice(const std::function<int()>& work) override;
  int NotConnected();  // the text for a line that cannot go out; returns 0
  bool ServerAddress(SNetAddress& address) const override;
  int TransferOrphaned();
  void ReadReplyGroups(const SReplyLine& line);
  int HandleReply(int code);  // the step to post, or 0 for none
  int HandlePassiveReply();
  bool ControlIsIpv6() const;
  // --- TLS on the connections (ftptls.cc)
  const STlsSettings* TlsSettings();  // for this login's connections; nullptr without TLS
  int ControlPort() const;            // 990 for implicit TLS unless remoteport was given
  // After the greeting: AUTH TLS (explicit) or PBSZ (implicit); the step to post, or 0.
  int AfterGreeting();
  int AfterAuthReply(int code);
  int OnControlSecured() override;
  int SendProtection();              // PBSZ 0, its reply then PROT P

  // --- transfers over the data connection (ftptransfer.cc)
  int PrepareDataChannel();  // -1: go on with the command, else the result of Dispatch
  int OpenDataChannel();
  int SendPort();
  // EPSV and EPRT rather than PASV and PORT: always over IPv6, over IPv4 when set and not
  // refused in this session.
  bool UseExtended() const;
  // A 500 or 502 to EPSV or EPRT over IPv4: PASV or PORT goes now and for the rest of the
  // session. The step, or -1 when the reply is not such a refusal.
  int FallBackFromExtended(int code);
  int OnDataReadable() override;
  int OnDataWritable() override;
  int OnDataClosed() override;
  int EndOfData();
  void BeginTransfer();
  int SendTransferLine(const std::string& line);
  void TakeFileCounter(std::string& status);
  void OnTransferReply(int code);
  void CompleteTransfer(const char* logLine);
  void AbandonTransfer();
  void OrphanedStep();
  void CloseLocalFile();
  bool FinishDownload();
  bool WritesToFile() const;
  int CmdGet(const std::string& argument);
  int CmdPut(const std::string& argument);
  int CmdAppend(const std::string& argument);
  int CmdList(const std::string& argument);
  int CmdLs(const std::string& argument);
  int CmdNlst2(const std::string& argument);
  int Upload(const std::string& argument, bool append);
  int Listing(const char* word, const std::string& argument, int state);

  // --- the network time-out (ftptimeout.cc)
  void WatchSilence();  // a wait on the server begins: its clock starts now
  void NoteActivity();  // something moved on one of the connections
  void OnSilenceTick();

  // --- multi-file operations (ftpbatch.cc)
  int CmdMdelete(const std::string& argument);
  int CmdMget(const std::string& argument);
  int CmdMgetc(const std::string& argument);
  int CmdMgetd(const std::string& argument);
  int CmdMgetcd(const std::string& argument);
  int CmdMput(const std::string& argument);
  int CmdMputc(const std::string& argument);
  int CmdMputd(const std::string& argument);
  int CmdMputcd(const std::string& argument);
  int RemoteSet(const std::string& argument, int listMode);
  int LocalSet(const std::string& argument, bool skipExisting);
  void QueueListing(const std::string& argument);
  void ExpandLocalSet(const std::string& path);
  void DropQueuedUploads();
  int PassesFilter(const std::string& name);
  bool TakenByLists(const std::string& name) const;
  void QueueRestoreLines(bool localFirst);

  CCompletion m_done;  // the command at work
  SFtpLinks m_links;
  CFtpControl m_control{m_links, *this};
  CFtpDataChannel m_data{m_links, *this};
  int m_deleteSource = 0;
  std::vector<char> m_listing;
  std::vector<std::string> m_listedUploads;  // remotepath lines of uploads the listing names
  CFile m_localFile;     // the file an upload reads
  CReplaceFile m_download;  // what a download or a listing into a file writes
  std::int64_t m_announcedSize = -1;  // the size a 150 reply stated for this download
  std::string m_sizeAskedName;        // the file of a quoted SIZE, until the next transfer
  std::int64_t m_sizeAsked = -1;      // what the server answered to it
  int m_state = FS_NONE;
  std::uint64_t m_totalBytes = 0;
  std::uint64_t m_doneBytes = 0;
  int m_listMode = LM_NONE;
  std::size_t m_bufferSize = 0;     // control reads and the blocks an upload reads
  std::size_t m_downloadBlock = 0;  // what a download reads at a time: m_dataBuffer's size
  std::unique_ptr<char[]> m_dataBuffer;
  CHostLookup m_lookup;
  std::string m_localPath;
  std::string m_remotePath;
  ETransferType m_transferType = TT_ASCII;  // the type the script chose
  bool m_typeChosen = false;      // the script ran `ascii` or `binary`
  int m_serverType = TT_ASCII;    // the type last sent to the server; -1 unknown
  bool m_listingWrapped = false;  // a listing's ascii wrapper is queued or running
  bool m_typeThenRepeat = false;  // the TYPE line in flight was sent for a transfer
  std::uint16_t m_remotePort = 21;
  bool m_remotePortGiven = false;
  int m_tlsMode = kTlsNone;
  STlsSettings m_tls;
  CTlsSessionStore m_sessions;  // the sessions of this login, resumed by its data connections
  std::string m_lastReply;      // the text of the last final reply, for the texts that quote it
  bool m_uploadEnding = false;  // an upload's close_notify is out; the server's is awaited
  std::string m_pattern;
  std::string m_notPattern;
  int m_getCannotFail = 0;
  int m_passive = 0;
  int m_epsv = 0;  // `setting epsv`: EPSV and EPRT over IPv4 too (IPv6 always uses them)
  bool m_extendedRefused = false;  // this session's server answered EPSV or EPRT with 500/502
  bool m_extendedSent = false;     // the PASV or PORT step in flight sent EPSV or EPRT
  int m_fileCount = 0;
  int m_fileIndex = 0;
  std::string m_hostName;  // as `open` was given it, for the texts that name the server
  // Why the next command fails at once: the server ended the connection while no ftp command
  // was at work ("The server closed the control connection: 421 Timeout."). `open` clears it.
  std::string m_serverEnd;
  int m_lastNotice = 1;
  std::unique_ptr<CLoopTimer> m_silenceTimer;
  std::chrono::steady_clock::time_point m_lastActivity{};

  // A transfer is complete once both its final reply and the end of its data have come.
  bool m_transferActive = false;  // a transfer line was sent and the transfer has not ended
  bool m_preliminarySeen = false; // the running transfer line got its 1xx reply
  int m_replyDone = 0;
  int m_dataDone = 0;
  std::string m_downloadName;     // the file a running download replaces once it is complete
  std::size_t m_sendPos = 0;      // unsent bytes of an upload: m_dataBuffer[m_sendPos, m_sendEnd)
  std::size_t m_sendEnd = 0;
};
