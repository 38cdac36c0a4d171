// Single-file transfers over the data connection: preparing it (PORT or PASV), get, put, append
// and the listings, the data notices, and the rule that a transfer is complete once both the
// final reply and the end of the data have been seen.
#include <sys/stat.h>
#include <unistd.h>

#include "engine/dialog.h"
#include "engine/errortext.h"
#include "engine/scriptengine.h"
#include "groups/ftp/ftpgroup.h"
#include "groups/ftp/ftpnames.h"
#include "groups/net/savedfile.h"
#include "platform/currentdir.h"
#include "platform/errors.h"
#include "platform/tlsstream.h"

namespace {

// Chunks one write event may send before it lets other messages (a cancel) through.
constexpr int kChunksPerWriteEvent = 64;
// A name listing is held in memory and becomes pending lines: a server must not grow it without
// end.
constexpr std::size_t kMaxNameListing = 16 * 1024 * 1024;

}  // namespace

int CFtpGroup::PrepareDataChannel() {
  if (!m_data.Ready()) return OpenDataChannel();
  if (m_passive && !m_data.ConnectPassive()) return 0;
  return -1;
}

int CFtpGroup::OpenDataChannel() {
  if (!m_passive) return SendPort();
  m_state = FS_PASV;
  m_extendedSent = UseExtended();
  return SendCommand(m_extendedSent ? "EPSV\r\n" : "PASV\r\n");
}

int CFtpGroup::SendPort() {
  SNetAddress local;
  if (!m_control.IsOpen() || m_control.LocalAddress(local)) return NotConnected();
  const bool extended = UseExtended();
  std::string line;
  if (!m_data.Listen(local, extended, line)) return 0;
  m_state = FS_PORT;
  m_extendedSent = extended;
  return SendCommand(line);
}

bool CFtpGroup::ControlIsIpv6() const {
  SNetAddress peer;
  if (!ServerAddress(peer)) return false;
  sockaddr_in v4{};
  return peer.Family() == AF_INET6 && !peer.ToV4(v4);
}

bool CFtpGroup::UseExtended() const {
  if (ControlIsIpv6()) return true;
  return m_epsv && !m_extendedRefused;
}

int CFtpGroup::FallBackFromExtended(int code) {
  if (!m_extendedSent || (code != 500 && code != 502)) return -1;
  if (m_state != FS_PASV && m_state != FS_PORT) return -1;
  if (ControlIsIpv6()) return -1;  // PASV and PORT cannot name an IPv6 address
  m_control.ReplyTaken();
  m_extendedSent = false;
  m_extendedRefused = true;
  m_engine->LogFormat(4, false, "%s refused, %s from now on\r\n",
                      m_state == FS_PASV ? "EPSV" : "EPRT", m_state == FS_PASV ? "PASV" : "PORT");
  return OpenDataChannel() ? 0 : STEP_ERROR;
}

bool CFtpGroup::WritesToFile() const {
  return m_state == FS_RETR || m_state == FS_LIST || (m_state == FS_NLST && m_listMode == LM_LS);
}

int CFtpGroup::OnDataReadable() {
  if (!m_transferActive) {
    // Bytes before the transfer line (a server that sends right after PORT): they wait in the
    // socket, and the transfer reads them once it begins, since this notice will not repeat.
    m_data.SetEarlyData(true);
    return 1;
  }
  if (!m_download.IsOpen() && WritesToFile() && m_downloadName.empty()) {
    std::string name = LocalTargetName(m_localPath, m_remotePath);
    int cause = m_download.Open(name);
    if (cause) {
      m_errorText->Format("Unable to create local file %s, reason: %s", name.c_str(),
                          CScriptEngine::FileErrorReason(cause).c_str());
      return 0;
    }
    m_downloadName = name;
  }
  SStreamError error;
  long received = m_data.Read(m_dataBuffer.get(), m_downloadBlock, error);
  if (received < 0) {
    if (error.WouldBlock()) return 1;
    // The transfer's reply on the control connection confirms the end, as for plain FTP.
    if (error.code == kTlsNoCloseNotify) return EndOfData();
    m_errorText->Format("Socket Error DataMessage() %d, %s",
                        CScriptEngine::SocketLogNumber(error.code),
                        CScriptEngine::SocketErrorText(error.code));
    return 0;
  }
  if (received == 0) return EndOfData();
  if (m_state == FS_STOR) return 1;  // an upload's connection carries nothing back: dropped
  m_doneBytes += static_cast<std::uint64_t>(received);
  if (WritesToFile()) {
    if (int cause = m_download.Write(m_dataBuffer.get(), static_cast<std::size_t>(received))) {
      m_errorText->Format("Unable to write %ld bytes to local file %s, reason: %s", received,
                          FullPath(m_downloadName).c_str(),
                          CScriptEngine::FileErrorReason(cause).c_str());
      return 0;
    }
  } else {
    if (m_listing.size() + static_cast<std::size_t>(received) > kMaxNameListing) {
      m_errorText->Format("Name listing longer than %zu bytes", kMaxNameListing);
      return 0;
    }
    m_listing.insert(m_listing.end(), m_dataBuffer.get(), m_dataBuffer.get() + received);
  }
  m_engine->ShowTransfer(m_doneBytes, m_totalBytes);
  if (m_engine->m_debug && m_data.DataWaiting()) m_engine->WriteLog("recv() more data\r\n", 6);
  return 1;
}

int CFtpGroup::EndOfData() {
  m_uploadEnding = false;
  // Over TLS the server's close_notify is answered, so its side sees a clean end too.
  if (m_data.Secure()) m_data.Shutdown();
  m_data.Close();
  m_data.SetReady(false);
  m_dataDone = 1;
  if (m_replyDone) CompleteTransfer("Next Command (AmountRead=0)\r\n");
  return 1;
}

int CFtpGroup::OnDataClosed() {
  if (!m_transferActive && (m_data.EarlyData() || m_data.DataWaiting())) {
    m_data.SetEarlyData(true);  // the whole file came early: it is read when the transfer begins
    return 1;
  }
  if (!m_transferActive) {
    // The server gave up a channel prepared for a transfer that never used it.
    m_data.Close();
    m_data.SetReady(false);
    return 1;
  }
  if (m_state == FS_RETR || m_state == FS_LIST || m_state == FS_NLST) m_data.RequestReadable();
  if (m_uploadEnding) return EndOfData();
  return 1;
}

int CFtpGroup::OnDataWritable() {
  if (!m_transferActive || !m_localFile.IsOpen() || m_state != FS_STOR || m_uploadEnding)
    return 1;
  for (int chunk = 0; chunk < kChunksPerWriteEvent; ++chunk) {
    if (m_sendPos == m_sendEnd) {
      int cause = 0;
      std::int64_t got = m_localFile.Read(m_dataBuffer.get(), m_bufferSize, cause);
      if (got < 0) {
        m_errorText->Format("Unable to read file for sending %s, reason: %s",
                            m_localPath.c_str(), CScriptEngine::FileErrorReason(cause).c_str());
        return 0;
      }
      if (got == 0) {  // closing the data connection tells the server the file is complete
        m_localFile.Close();
        if (!m_data.Secure()) return EndOfData();
        // Over TLS the end is close_notify, and the server's answer to it ends the connection:
        // a connection cut before that reads to the server as a broken upload.
        m_uploadEnding = true;
        m_data.Shutdown();
        return 1;
      }
      m_sendPos = 0;
      m_sendEnd = static_cast<std::size_t>(got);
    }
    SStreamError error;
    long sent = m_data.Write(m_dataBuffer.get() + m_sendPos, m_sendEnd - m_sendPos, error);
    if (sent < 0) {
      if (error.WouldBlock()) return 1;  // the next write event goes on from here
      return m_links.NetError("send", error.code);
    }
    m_sendPos += static_cast<std::size_t>(sent);
    m_doneBytes += static_cast<std::uint64_t>(sent);
    if (m_totalBytes) m_engine->ShowTransfer(m_doneBytes, m_totalBytes);
  }
  m_data.RequestWritable();  // more chunks after the messages waiting meanwhile
  return 1;
}

void CFtpGroup::CloseLocalFile() {
  if (m_localFile.IsOpen()) m_localFile.Close();
  if (m_download.HasTemporary() && m_engine) {
    // The part received goes; the file it was to replace stays as it was.
    if (FileExistsAt(m_download.Target()))
      m_engine->LogFormat(4, false, "Incomplete download deleted, %s left as it was\r\n",
                          m_downloadName.c_str());
    else
      m_engine->LogFormat(4, false, "Incomplete download deleted: %s\r\n", m_downloadName.c_str());
  }
  m_download.Abandon();
  m_downloadName.clear();
}

// A download that ended replaces its target, but only when it got every byte announced. Under
// ascii a server may add CRs to line ends, so there only fewer bytes betray a cut.
bool CFtpGroup::FinishDownload() {
  if (m_state == FS_RETR && m_announcedSize >= 0) {
    const auto announced = static_cast<std::uint64_t>(m_announcedSize);
    if (m_doneBytes < announced || (m_transferType == TT_BINARY && m_doneBytes > announced)) {
      m_errorText->Format("Received %llu of %llu bytes of %s",
                          static_cast<unsigned long long>(m_doneBytes),
                          static_cast<unsigned long long>(announced), m_remotePath.c_str());
      return false;
    }
  }
  if (!m_download.IsOpen()) return true;
  // A move deletes its source next: the copy must be on the disk first.
  const bool durable = m_state == FS_RETR && m_deleteSource;
  if (int cause = m_download.Commit(durable)) {
    m_errorText->Format("Unable to complete local file %s, reason: %s", m_downloadName.c_str(),
                        CScriptEngine::FileErrorReason(cause).c_str());
    return false;
  }
  if (m_state == FS_RETR) ReportSavedFile(*m_engine, m_download);
  return true;
}

void CFtpGroup::BeginTransfer() {
  CloseLocalFile();
  m_replyDone = m_dataDone = 0;
  m_totalBytes = m_doneBytes = 0;
  m_announcedSize = -1;
  m_sendPos = m_sendEnd = 0;
  m_sizeAsked = -1;  // only the transfer right after it can use it
}

void CFtpGroup::TakeFileCounter(std::string& status) {
  if (!m_fileCount) return;
  ++m_fileIndex;
  status += StringFormat(" (%d/%d)", m_fileIndex, m_fileCount);
  if (m_fileIndex >= m_fileCount) m_fileIndex = m_fileCount = 0;
}

int CFtpGroup::SendTransferLine(const std::string& line) {
  m_engine->ShowTransfer(0, 0);
  if (m_state == FS_NLST && m_listMode != LM_LS) m_listing.clear();
  if (!SendCommand(line)) return 0;
  m_data.SetReady(false);
  m_transferActive = true;
  m_preliminarySeen = false;
  if (m_data.EarlyData()) m_data.RequestReadable();
  m_data.SetEarlyData(false);
  return 1;
}

void CFtpGroup::OnTransferReply(int code) {
  if (!m_transferActive) return;
  if (code >= 200) {
    m_control.ReplyTaken();
    m_replyDone = 1;
    if (m_dataDone) CompleteTransfer("Next Command (ControlCode)\r\n");
    return;
  }
  m_preliminarySeen = true;
  // The data connection may have become writable before there was anything to send.
  if (m_state == FS_STOR && m_data.Writable() && m_doneBytes == 0 && m_data.IsOpen())
    m_data.RequestWritable();
}

void CFtpGroup::CompleteTransfer(const char* logLine) {
  if (WritesToFile() && !FinishDownload()) {
    if (m_state == FS_RETR && m_getCannotFail) {
      // As for a download the server cut with a failure reply: only this file is given up.
      m_engine->LogFormat(4, false, "%s\r\n", m_errorText->Text().c_str());
      m_engine->RecordTransfer(std::string(), m_doneBytes, false, m_errorText->Text());
      int deleteSource = m_deleteSource, fileCount = m_fileCount, fileIndex = m_fileIndex;
      AbandonTransfer();
      m_deleteSource = deleteSource;
      m_fileCount = fileCount;
      m_fileIndex = fileIndex;
      m_done.Next();
      return;
    }
    AbandonTransfer();
    m_done.Fail();
    return;
  }
  m_replyDone = m_dataDone = 0;
  m_transferActive = false;
  m_downloadName.clear();
  if (m_state == FS_RETR && m_deleteSource)
    m_engine->QueueFrontLiteral("ftp.delete " + m_remotePath);
  if (m_state == FS_NLST && m_listMode != LM_LS) ProcessListingBytes(std::move(m_listing));
  m_listing.clear();
  if (m_state == FS_STOR) m_engine->RecordTransfer(FullPath(m_localPath), m_doneBytes, true);
  m_totalBytes = m_doneBytes = 0;
  m_engine->ResetTransferDisplay();
  m_engine->WriteLog(logLine, 6);
  if (m_state == FS_STOR && m_deleteSource)
    m_engine->QueueFrontLiteral("sys.erase " + m_localPath);
  m_done.Next();
}

// A failed step leaves nothing behind that a late event could act on.
void CFtpGroup::AbandonTransfer() {
  m_control.Abandon(m_transferActive, m_preliminarySeen);
  m_preliminarySeen = false;
  m_data.Close();
  m_data.StopListening();
  m_data.SetReady(false);
  CloseLocalFile();
  m_transferActive = false;
  m_uploadEnding = false;
  m_replyDone = m_dataDone = 0;
  m_totalBytes = m_doneBytes = 0;
  m_announcedSize = -1;
  m_sendPos = m_sendEnd = 0;
  m_deleteSource = 0;
  m_fileCount = m_fileIndex = 0;
  m_listingWrapped = false;  // an error label drops the rest of a wrapper
  m_typeThenRepeat = false;
  std::vector<char>().swap(m_listing);
  if (m_engine) m_engine->ResetTransferDisplay();
}

// A new command while the last one still runs means that step ended through an error this
// handler was not told of (a socket error carried by a notification).
void CFtpGroup::OrphanedStep() {
  if (!m_transferActive && !m_control.Awaiting() && !m_localFile.IsOpen() && !m_download.IsOpen())
    return;
  m_engine->WriteLog("Unfinished command of an earlier step abandoned\r\n", 6);
  AbandonTransfer();
}

int CFtpGroup::CmdGet(const std::string& argument) {
  if (m_typeChosen && m_serverType != m_transferType) return SendTypeFirst();
  int prepared = PrepareDataChannel();
  if (prepared >= 0) return prepared;
  const std::int64_t asked = argument == m_sizeAskedName ? m_sizeAsked : -1;
  BeginTransfer();
  m_state = FS_RETR;
  std::string status = "Retrieving " + argument;
  TakeFileCounter(status);
  m_engine->SetStatusText(status);
  m_remotePath = argument;
  if (asked >= 0) {
    m_announcedSize = asked;
    m_totalBytes = static_cast<std::uint64_t>(asked);
  }
  return SendTransferLine("RETR " + argument + "\r\n");
}

int CFtpGroup::CmdPut(const std::string& argument) { return Upload(argument, false); }

int CFtpGroup::CmdAppend(const std::string& argument) { return Upload(argument, true); }

int CFtpGroup::Upload(const std::string& argument, bool append) {
  m_localPath = argument;
  if (m_typeChosen && m_serverType != m_transferType) return SendTypeFirst();
  int prepared = PrepareDataChannel();
  if (prepared >= 0) return prepared;
  BeginTransfer();
  struct stat info;
  int cause = stat(m_localPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode)
                  ? 5  // a directory cannot be sent
                  : m_localFile.Open(m_localPath, CFile::modeRead);
  if (cause) {
    m_errorText->Format("Unable to open file for sending %s, reason: %s", m_localPath.c_str(),
                        CScriptEngine::FileErrorReason(cause).c_str());
    return 0;
  }
  std::int64_t length = m_localFile.Length();
  m_totalBytes = length > 0 ? static_cast<std::uint64_t>(length) : 0;
  m_state = FS_STOR;
  std::string status;
  if (append) {
    status = "Appending to file " + m_remotePath;
  } else {
    status = "Sending " + m_localPath;
    TakeFileCounter(status);
  }
  m_engine->SetStatusText(status);
  return SendTransferLine((append ? "APPE " : "STOR ") + m_remotePath + "\r\n");
}

int CFtpGroup::CmdList(const std::string& argument) { return Listing("list", argument, FS_LIST); }

int CFtpGroup::CmdLs(const std::string& argument) {
  m_listMode = LM_LS;
  return Listing("ls", argument, FS_NLST);
}

int CFtpGroup::CmdNlst2(const std::string& argument) {
  return Listing("nlst2", argument, FS_NLST);
}

int CFtpGroup::Listing(const char* word, const std::string& argument, int state) {
  if (ListingNeedsWrapper()) {
    QueueWrapped(std::string("ftp.") + word + " " + argument);
    return Finished();
  }
  int prepared = PrepareDataChannel();
  if (prepared >= 0) return prepared;
  BeginTransfer();
  m_state = state;
  const char* verb = state == FS_LIST ? "LIST" : "NLST";
  if (argument.empty()) {
    m_engine->SetStatusText("Retrieving file listing");
    return SendTransferLine(std::string(verb) + "\r\n");
  }
  m_engine->SetStatusText("Retrieving file listing " + argument);
  return SendTransferLine(std::string(verb) + " " + argument + "\r\n");
}
