/*
 * Splits URLs by position alone, tells a scheme from a host with a port, and builds the request
 * text and the local file name. Nothing is decoded or validated on the way: ports, queries and
 * fragments stay where they stand. The functions share no state.
 */
#include "groups/http/httpurl.h"

#include <cctype>

#include "engine/limits.h"
#include "groups/ftp/ftpnames.h"
#include "platform/file.h"

SUrlParts ParseUrl(std::string_view url) {
  SUrlParts parts;
  std::size_t hostStart = 0;
  std::size_t slashes = url.find("//");
  if (slashes != std::string_view::npos && slashes + 2 < url.size()) hostStart = slashes + 2;
  std::size_t pathStart = url.find('/', hostStart);
  if (pathStart == std::string_view::npos) {
    parts.host = std::string(url.substr(hostStart));
    return parts;
  }
  parts.host = std::string(url.substr(hostStart, pathStart - hostStart));
  parts.path = std::string(url.substr(pathStart));
  // The path begins with "/", so rfind always finds one; the query counts too, and "/a/b/?q=/x"
  // gives "/a/b/?q=/".
  parts.directory = parts.path.substr(0, parts.path.rfind('/') + 1);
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
    // In "name:8080/x" four digits are followed by "/", so it is a port; "mailto:a" has no digit
    // there and stays a scheme.
    if (digits > 0 && (digits == rest.size() || rest[digits] == '/')) return "";
  }
  std::string scheme(url.substr(0, i));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

std::string RequestBlock(std::string_view requestLine, std::string_view host) {
  std::string block;
  block.reserve(requestLine.size() + host.size() + 160);
  block.append(requestLine);
  block.append(" HTTP/1.0\r\nAccept: */*\r\nAccept-Language: en-us\r\n"
               "Accept-Encoding: gzip, deflate\r\nUser-Agent: ");
  block.append(BANNER);
  block.append("\r\nHost: ");
  block.append(host);
  block.append("\r\n\r\n");
  return block;
}

bool LocalFileName(const std::string& localPath, std::string_view urlPath, std::string& name) {
  if (urlPath.empty() || urlPath.back() == '/') {
    name = JoinLocal(localPath, "default.htm");
    return true;
  }
  // Also true for a path that does not exist yet, so `localpath` can name a new file.
  if (IsNotDirectory(localPath)) {
    name = localPath;
    return true;
  }
  std::string component(urlPath.substr(urlPath.rfind('/') + 1));
  name = JoinLocal(localPath, component);
  // name is set even when this is false, for the caller's error text.
  return IsUsableLocalName(component);
}
