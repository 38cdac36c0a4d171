// URL texts of the http group: the split of a URL into scheme, host, port and path, the
// resolution of a link or a Location against the URL it was found on, the request target as it
// goes on the wire, the request block and the local file a download lands in. Functions over
// texts (LocalFileName asks the file system whether a path is a directory); nothing here
// resolves, connects or writes a file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct SUrlParts {
  std::string scheme;       // lower-cased; "" for a bare host
  std::string host;         // the host alone, without its port
  std::uint16_t port = 0;   // the port written after the host; 0 when none was
  bool badPort = false;     // the host and port do not parse (a port outside 1 to 65535, a
                            // blank or control character in the host ...)
  std::string path;         // from the "/" after the host on, query kept, fragment dropped
  std::string directory;    // the path (before its query) cut just after its last "/"
};

// The host ends at the first "/", "?" or "#" after "scheme://" (or after the start of a bare
// host), never at a later "//"; a fragment is never part of the path.
SUrlParts ParseUrl(std::string_view url);

// Splits "host:port" or "[v6]:port" into its parts; the one place that knows how a URL writes
// its host and port.
void SplitUrlAuthority(std::string_view authority, SUrlParts& parts);

// The scheme a URL names, lower-cased ("http", "https", "mailto", ...), or "" for a bare host
// (also "host:8080/x", whose colon is followed by a port, not a scheme's rest).
std::string UrlScheme(std::string_view url);

// Whether a URL of this scheme is fetched ("" is a bare host, which is http). The one scheme
// check of the group: scripts' URLs, harvested links and redirects all pass through it, so a
// scheme added here (https, once connections can be encrypted) is taken everywhere at once.
bool IsFetchedScheme(std::string_view scheme);
// Whether a redirect from one scheme to another is followed: never from https to http, and to
// https only once a scheme check says https is fetched.
bool RedirectAllowed(std::string_view fromScheme, std::string_view toScheme);

// "http://host[:port]" of parsed parts, the port only when one was written; an IPv6 host in
// brackets.
std::string UrlOrigin(const SUrlParts& parts);
// The value of the Host header: the host (an IPv6 one in brackets), with ":PORT" whenever the
// port is not the scheme's own (80 for http, 443 for https).
std::string HostHeader(std::string_view host, std::uint16_t port,
                       std::uint16_t defaultPort = 80);

// A link or Location made absolute against the URL it came from: "http://..." for a relative
// path ("a.gif", "../a.gif", "/a.gif", "?q=1"), which keeps the base's host and port; a link
// with a scheme or a "//host" stays as it is. "" for an empty or fragment-only link. Dot
// segments are removed; only a whole ".." segment climbs, never above the root.
std::string ResolveLink(const SUrlParts& base, std::string_view link);
// The path with its "." and ".." segments applied (the query is left alone).
std::string RemoveDotSegments(std::string_view path);

// A path and query as a request target: bytes outside what a path or query may hold (blanks,
// controls, non-ASCII, a "%" that starts no escape) become %XX; existing %XX escapes stay.
std::string EncodeTarget(std::string_view path);

// HTML character references (&amp; &#38; &#x26; &quot; and the like) of an attribute value
// decoded; an unknown or broken reference stays as it stands.
std::string DecodeCharacterReferences(std::string_view value);

// The request block for a request line such as "GET /index.html": HTTP/1.1 with a kept
// connection, or HTTP/1.0 as the `http10` setting asks.
std::string RequestBlock(std::string_view requestLine, std::string_view hostHeader,
                         bool http10 = false);

// The text after the last "/" of a URL path, query included ("page.php?id=3"), so it never
// holds a "/"; "" for a path ending in "/".
std::string PathFileName(std::string_view urlPath);

// The file a `get` saves into: "default.htm" in the local path for a path ending in "/" (or
// none), the local path itself when it is not a directory, else the last path component
// inside it. False when that component is "." or "..", which name no file. `knownFolder`, when
// given, skips asking whether the local path is a directory when it is true (an earlier call
// found it one) and is set when this call finds one.
bool LocalFileName(const std::string& localPath, std::string_view urlPath, std::string& name,
                   bool* knownFolder = nullptr);
