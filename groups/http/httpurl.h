// URL texts of the http group: the split of a URL into host, path and directory, the scheme
// test that keeps every request to plain http, the request block sent for one URL and the
// local file a download lands in. Functions over texts (LocalFileName asks the file system
// whether a path is a directory); nothing here resolves, connects or writes a file.
#pragma once

#include <string>
#include <string_view>

struct SUrlParts {
  std::string host;       // up to the first "/" after "//"; a ":port" stays part of it
  std::string path;       // from that "/" on, query and fragment included; empty when none
  std::string directory;  // the path cut just after its last "/"
};

SUrlParts ParseUrl(std::string_view url);

// The scheme a URL names, lower-cased ("http", "https", "mailto", ...), or "" for a bare host
// (also "host:8080/x", whose colon is followed by a port, not a scheme's rest).
std::string UrlScheme(std::string_view url);

// The HTTP/1.0 request block for a request line such as "GET /index.html".
std::string RequestBlock(std::string_view requestLine, std::string_view host);

// The file a `get` saves into: "default.htm" in the local path for a path ending in "/" (or
// none), the local path itself when it is not a directory, else the last path component
// inside it. False when that component is "." or "..", which name no file.
bool LocalFileName(const std::string& localPath, std::string_view urlPath, std::string& name);
