#include "app/scriptchooser.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/file.h"

namespace {

void Say(int fd, const std::string& text) {
  ssize_t ignored = ::write(fd, text.data(), text.size());
  (void)ignored;
}

class CRawTerminal {
 public:
  explicit CRawTerminal(int fd) : m_fd(fd) {
    if (::tcgetattr(fd, &m_saved) != 0) return;
    termios raw = m_saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG));
    raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    m_ok = ::tcsetattr(fd, TCSAFLUSH, &raw) == 0;
  }
  ~CRawTerminal() {
    if (m_ok) ::tcsetattr(m_fd, TCSAFLUSH, &m_saved);
  }
  bool Ok() const { return m_ok; }

 private:
  int m_fd;
  termios m_saved{};
  bool m_ok = false;
};

class CTty {
 public:
  CTty() : m_fd(::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY)) {}
  ~CTty() {
    if (m_fd >= 0) ::close(m_fd);
  }
  int Fd() const { return m_fd; }

 private:
  int m_fd;
};

enum class EKey { kChar, kEnter, kCancel, kEof, kBackspace, kTab, kKill, kIgnore };

EKey ReadKey(int fd, int cancelFd, char& c) {
  // A cancel signal only writes to its descriptor, so a blocking read would not notice it.
  pollfd ready[2] = {{fd, POLLIN, 0}, {cancelFd, POLLIN, 0}};
  while (::poll(ready, cancelFd >= 0 ? 2 : 1, -1) < 0) {
    if (errno != EINTR) return EKey::kEof;
  }
  if (cancelFd >= 0 && (ready[1].revents & POLLIN)) return EKey::kCancel;
  if (::read(fd, &c, 1) != 1) return EKey::kEof;
  switch (c) {
    case '\r':
    case '\n':
      return EKey::kEnter;
    case 4:
      return EKey::kEof;
    case 3:
      return EKey::kCancel;
    case 27: {
      // A lone Esc dismisses; an escape sequence (arrow keys) is read and ignored.
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) return EKey::kCancel;
      char seq[8];
      ssize_t ignored = ::read(fd, seq, sizeof seq);
      (void)ignored;
      return EKey::kIgnore;
    }
    case 127:
    case 8:
      return EKey::kBackspace;
    case '\t':
      return EKey::kTab;
    case 21:
      return EKey::kKill;
    default:
      return static_cast<unsigned char>(c) < 0x20 ? EKey::kIgnore : EKey::kChar;
  }
}

}  // namespace

std::string CompletePath(const std::string& typed) {
  std::size_t slash = typed.rfind('/');
  std::string dir = slash == std::string::npos ? "." : typed.substr(0, slash + 1);
  std::string stem = slash == std::string::npos ? typed : typed.substr(slash + 1);
  DIR* handle = ::opendir(dir.c_str());
  if (!handle) return typed;
  std::vector<std::string> matches;
  while (dirent* entry = ::readdir(handle)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (name.compare(0, stem.size(), stem) == 0) matches.push_back(name);
  }
  ::closedir(handle);
  if (matches.empty()) return typed;
  std::string common = matches[0];
  for (const std::string& m : matches) {
    std::size_t n = 0;
    while (n < common.size() && n < m.size() && common[n] == m[n]) ++n;
    common.resize(n);
  }
  std::string prefix = slash == std::string::npos ? std::string() : typed.substr(0, slash + 1);
  std::string result = prefix + common;
  struct stat info {};
  if (matches.size() == 1 && ::stat(result.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    result += '/';
  }
  return result;
}

std::optional<std::string> ChooseScript(int cancelFd) {
  if (!::isatty(STDIN_FILENO)) return std::nullopt;
  CTty tty;
  if (tty.Fd() < 0) return std::nullopt;
  CRawTerminal raw(tty.Fd());
  if (!raw.Ok()) return std::nullopt;
  const int fd = tty.Fd();
  // The terminal's own title is saved first and comes back when the chooser closes.
  Say(fd, "\033[22;0t\033]0;Orx - Select Script\007Orx - Select Script (*.orx;*.txt)\r\n");
  struct STitleBack {
    int fd;
    ~STitleBack() { Say(fd, "\033[23;0t"); }
  } titleBack{fd};
  std::string line;
  auto redraw = [&](const std::string& note) {
    Say(fd, "\r\033[K" + note + "Script: " + line);
  };
  redraw("");
  for (;;) {
    char c = 0;
    switch (ReadKey(fd, cancelFd, c)) {
      case EKey::kChar:
        line += c;
        Say(fd, std::string(1, c));
        break;
      case EKey::kBackspace:
        if (!line.empty()) {
          line.pop_back();
          redraw("");
        }
        break;
      case EKey::kKill:
        line.clear();
        redraw("");
        break;
      case EKey::kTab:
        line = CompletePath(line);
        redraw("");
        break;
      case EKey::kEnter:
        if (line.empty()) {
          Say(fd, "\r\n");
          return std::nullopt;
        }
        if (FileExistsAt(line)) {
          Say(fd, "\r\n");
          return line;
        }
        Say(fd, "\r\nNo such file: " + line + "\r\n");
        line.clear();
        redraw("");
        break;
      case EKey::kCancel:
      case EKey::kEof:
        Say(fd, "\r\n");
        return std::nullopt;
      case EKey::kIgnore:
        break;
    }
  }
}
