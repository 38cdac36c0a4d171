/*
 * Builds a D-Bus service file for the running executable and installs it in the user's data
 * directory. WriteActivationFile drives the rest: it finds the target path and the program,
 * compares the wanted text with the file on disk, and only on a difference creates the folders and
 * replaces the file. No state is kept between calls, and a failed step gives false.
 */
#include "app/activationfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// D-Bus splits the Exec line as a shell would: a path with anything unusual is quoted.
std::string ShellWord(const std::string& word) {
  // An empty word is not plain either: it comes out as '' and so still counts as a word.
  bool plain = !word.empty();
  for (char c : word) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '/' || c == '.' || c == '_' || c == '-' || c == '+';
    if (!ok) plain = false;
  }
  if (plain) return word;
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
      // and the quoting reopened: a'b becomes 'a'\''b'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

bool MakeDirectories(const std::string& path) {
  // Starting at 1 skips the leading slash, and running up to size() includes the last component:
  // /a/b makes /a, then /a/b.
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    std::string part = path.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  // EEXIST is also what mkdir gives for a plain file of that name, so the end result is checked.
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string ProgramPath() {
  std::vector<char> buffer(4096);
  ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink cuts a long path without an error, so a full buffer counts as failure; 4095 bytes is
  // the longest path accepted.
  if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::string();
  return std::string(buffer.data(), static_cast<std::size_t>(length));
}

}  // namespace

std::string ActivationFileText(const std::string& program) {
  return "[D-BUS Service]\nName=Orvex.Application\nExec=" + ShellWord(program) +
         " -Automation\n";
}

std::string ActivationFilePath() {
  const char* data = std::getenv("XDG_DATA_HOME");
  std::string base;
  if (data && data[0] == '/') {
    base = data;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return std::string();
    base = std::string(home) + "/.local/share";
  }
  return base + "/dbus-1/services/Orvex.Application.service";
}

bool WriteActivationFile() {
  std::string path = ActivationFilePath();
  std::string program = ProgramPath();
  if (path.empty() || program.empty() || program[0] != '/') return false;
  std::string text = ActivationFileText(program);
  {
    std::ifstream current(path, std::ios::binary);
    std::ostringstream held;
    // Inserting an empty file sets the failbit, so such a file counts as different and is
    // rewritten.
    if (current && (held << current.rdbuf()) && held.str() == text) return true;
  }
  std::string folder = path.substr(0, path.rfind('/'));
  if (!MakeDirectories(folder)) return false;
  // Written beside the file and renamed over it, so a reader (or a second start at the same
  // time) never sees half of it.
  std::string temporary = path + ".XXXXXX";
  // The X's are replaced in place, so `temporary` then holds the real name for rename and unlink.
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, 0644) == 0;
  // A write may take only part of the text; the next one resumes at `done`.
  for (std::size_t done = 0; ok && done < text.size();) {
    ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    ok = wrote > 0;
    if (ok) done += static_cast<std::size_t>(wrote);
  }
  // close stands first so that the descriptor is released even after a failed write.
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}
