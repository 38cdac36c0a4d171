#include "groups/http/httpurl.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "engine/limits.h"
#include "groups/net/localnames.h"
#include "platform/addressliteral.h"
#include "platform/file.h"

namespace {

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// What a path or query may carry unescaped: unreserved, sub-delims, ":", "@", "/", "?".
bool IsTargetByte(unsigned char c) {
  if (std::isalnum(c)) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case '!': case '$': case '&': case '\'':
    case '(': case ')': case '*': case '+': case ',': case ';': case '=': case ':':
    case '@': case '/': case '?':
      return true;
    default:
      return false;
  }
}

void AppendUtf8(std::string& out, unsigned long code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The code point a reference's text (between "&" and ";") names, 0 when it names none.
unsigned long ReferenceCode(std::string_view name) {
  static const struct {
    const char* name;
    unsigned long code;
  } named[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''},
               {"nbsp", 0xA0}};
  if (name.size() >= 2 && name[0] == '#') {
    bool hex = name[1] == 'x' || name[1] == 'X';
    std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty() || digits.size() > 8) return 0;
    unsigned long code = 0;
    for (char c : digits) {
      if (hex ? !IsHex(c) : !std::isdigit(static_cast<unsigned char>(c))) return 0;
      code = code * (hex ? 16 : 10) +
             static_cast<unsigned long>(std::isdigit(static_cast<unsigned char>(c))
                                            ? c - '0'
                                            : (std::tolower(static_cast<unsigned char>(c)) - 'a' + 10));
    }
    bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    return code == 0 || code > 0x10FFFF || surrogate ? 0 : code;
  }
  for (const auto& entry : named)
    if (name == entry.name) return entry.code;
  return 0;
}

}  // namespace

void SplitUrlAuthority(std::string_view authority, SUrlParts& parts) {
  // "host:" names no port: the default one.
  if (authority.size() >= 2 && authority.back() == ':' &&
      (authority[authority.size() - 2] == ']' ||
       authority.find(':') == authority.size() - 1))
    authority.remove_suffix(1);
  if (authority.empty()) return;
  SHostPort split;
  if (!SplitHostPort(authority, split)) {
    parts.badPort = true;
    parts.host = std::string(authority.substr(0, authority.rfind(':')));
    return;
  }
  parts.host = split.host;
  parts.port = split.port < 0 ? 0 : static_cast<std::uint16_t>(split.port);
  // A host goes into the Host header and a proxy's request line: no blank or control there.
  for (char c : parts.host) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F || std::strchr("\"<>\\^`{|}", c) != nullptr) {
      parts.badPort = true;
      return;
    }
  }
}

SUrlParts ParseUrl(std::string_view url) {
  SUrlParts parts;
  parts.scheme = UrlScheme(url);
  std::size_t hostStart = 0;
  if (!parts.scheme.empty()) hostStart = parts.scheme.size() + 1;
  if (url.substr(hostStart, 2) == "//") hostStart += 2;
  std::size_t hash = url.find('#', hostStart);
  if (hash != std::string_view::npos) url = url.substr(0, hash);
  std::size_t pathStart = url.find_first_of("/?", hostStart);
  if (pathStart == std::string_view::npos) pathStart = url.size();
  SplitUrlAuthority(url.substr(hostStart, pathStart - hostStart), parts);
  parts.path = std::string(url.substr(pathStart));
  if (!parts.path.empty() && parts.path[0] == '?') parts.path.insert(0, "/");
  std::string_view beforeQuery = std::string_view(parts.path).substr(0, parts.path.find('?'));
  parts.directory = std::string(beforeQuery.substr(0, beforeQuery.rfind('/') + 1));
  return parts;
}

std::string UrlScheme(std::string_view url) {
  if (url.empty() || !std::isalpha(static_cast<unsigned char>(url[0]))) return "";
  std::size_t i = 1;
  while (i < url.size() && (std::isalnum(static_cast<unsigned char>(url[i])) || url[i] == '+' ||
                            url[i] == '-' || url[i] == '.'))
    ++i;
  if (i >= url.size() || url[i] != ':') return "";
  std::string_view rest = url.substr(i + 1);
  if (rest.substr(0, 2) != "//") {
    // "name:8080", "name:8080/x": a host with its port, not a scheme.
    std::size_t digits = 0;
    while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits])))
      ++digits;
    if (digits > 0 && (digits == rest.size() || rest[digits] == '/' || rest[digits] == '?' ||
                       rest[digits] == '#'))
      return "";
  }
  std::string scheme(url.substr(0, i));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

bool IsFetchedScheme(std::string_view scheme) {
  return scheme.empty() || scheme == "http" || scheme == "https";
}

bool RedirectAllowed(std::string_view fromScheme, std::string_view toScheme) {
  bool fromHttps = fromScheme == "https";
  bool toHttps = toScheme == "https";
  if (fromHttps && !toHttps) return false;  // never down from an encrypted connection
  return IsFetchedScheme(toScheme);
}

std::string UrlOrigin(const SUrlParts& parts) {
  std::string origin = (parts.scheme.empty() ? std::string("http") : parts.scheme) + "://";
  origin += BracketHost(parts.host);
  if (parts.port != 0) origin += ":" + std::to_string(parts.port);
  return origin;
}

std::string HostHeader(std::string_view host, std::uint16_t port, std::uint16_t defaultPort) {
  std::string header = BracketHost(host);
  if (port != defaultPort) header += ":" + std::to_string(port);
  return header;
}

std::string RemoveDotSegments(std::string_view path) {
  std::size_t queryAt = path.find('?');
  std::string_view query = queryAt == std::string_view::npos ? "" : path.substr(queryAt);
  std::string_view segments = path.substr(0, queryAt);
  std::vector<std::string_view> kept;
  bool endsInFolder = false;
  std::size_t start = segments.empty() || segments[0] != '/' ? 0 : 1;
  while (start <= segments.size()) {
    std::size_t end = segments.find('/', start);
    if (end == std::string_view::npos) end = segments.size();
    std::string_view segment = segments.substr(start, end - start);
    bool last = end == segments.size();
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
      endsInFolder = last;
    } else if (segment == ".") {
      endsInFolder = last;
    } else if (last) {
      kept.push_back(segment);
      endsInFolder = false;
    } else {
      kept.push_back(segment);
    }
    start = end + 1;
  }
  std::string out;
  for (std::string_view segment : kept) {
    out += '/';
    out.append(segment);
  }
  if (endsInFolder || out.empty()) out += '/';
  out.append(query);
  return out;
}

std::string ResolveLink(const SUrlParts& base, std::string_view link) {
  std::size_t hash = link.find('#');
  if (hash != std::string_view::npos) link = link.substr(0, hash);
  if (link.empty()) return "";
  if (!UrlScheme(link).empty()) return std::string(link);
  if (link.substr(0, 2) == "//")
    return (base.scheme.empty() ? std::string("http") : base.scheme) + ":" + std::string(link);
  std::string origin = UrlOrigin(base);
  std::string basePath = base.path.empty() ? std::string("/") : base.path;
  if (link[0] == '/') return origin + RemoveDotSegments(link);
  if (link[0] == '?') return origin + basePath.substr(0, basePath.find('?')) + std::string(link);
  std::string directory = base.directory.empty() ? std::string("/") : base.directory;
  return origin + RemoveDotSegments(directory + std::string(link));
}

std::string EncodeTarget(std::string_view path) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(path[i]);
    if (IsTargetByte(c) ||
        (c == '%' && i + 2 < path.size() && IsHex(path[i + 1]) && IsHex(path[i + 2]))) {
      out += static_cast<char>(c);
      continue;
    }
    out += '%';
    out += digits[c >> 4];
    out += digits[c & 0x0F];
  }
  return out;
}

std::string DecodeCharacterReferences(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  std::size_t i = 0;
  while (i < value.size()) {
    if (value[i] != '&') {
      out += value[i++];
      continue;
    }
    std::size_t semicolon = value.find(';', i + 1);
    unsigned long code = 0;
    if (semicolon != std::string_view::npos && semicolon - i <= 10)
      code = ReferenceCode(value.substr(i + 1, semicolon - i - 1));
    if (code == 0) {
      out += value[i++];
      continue;
    }
    AppendUtf8(out, code);
    i = semicolon + 1;
  }
  return out;
}

std::string RequestBlock(std::string_view requestLine, std::string_view hostHeader,
                         bool http10) {
  std::string block;
  block.reserve(requestLine.size() + hostHeader.size() + 160);
  block.append(requestLine);
  block.append(http10 ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n");
  block.append("Accept: */*\r\nAccept-Language: en-us\r\n"
               "Accept-Encoding: gzip, deflate\r\nUser-Agent: ");
  block.append(BANNER);
  block.append("\r\nHost: ");
  block.append(hostHeader);
  block.append("\r\n\r\n");
  return block;
}

std::string PathFileName(std::string_view urlPath) {
  std::size_t slash = urlPath.rfind('/');
  return std::string(slash == std::string_view::npos ? urlPath : urlPath.substr(slash + 1));
}

bool LocalFileName(const std::string& localPath, std::string_view urlPath, std::string& name,
                   bool* knownFolder) {
  if (urlPath.empty() || urlPath.back() == '/') {
    name = JoinLocal(localPath, "default.htm");
    return true;
  }
  if (knownFolder == nullptr || !*knownFolder) {
    if (IsNotDirectory(localPath)) {
      name = localPath;
      return true;
    }
    if (knownFolder != nullptr) *knownFolder = true;
  }
  std::string component = PathFileName(urlPath);
  name = JoinLocal(localPath, component);
  return IsUsableLocalName(component);
}
