/*
 * Splits URL text into scheme, host, path and query, and joins path and query again for a request
 * line. parseUrl narrows one view step by step: the fragment is cut, the scheme taken, the query
 * split off, the authority checked, and what remains is the path. The host keeps its port and
 * brackets, so hostname() and port() split it again on each call. Nothing is escaped while
 * parsing; requestUri() does that on output.
 */
#include "net/url.hpp"

#include <cctype>

#include "base/quote.hpp"
#include "base/strings.hpp"

namespace net {

namespace {

bool schemeChar(char c, bool first) {
  // The cast matters: char may be signed, and the ctype functions are undefined for negative
  // values other than EOF.
  if (std::isalpha(static_cast<unsigned char>(c))) return true;
  if (first) return false;
  return std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// Bytes from 0x80 up pass, so a UTF-8 host name is accepted as written. ':' is left out because
// parseUrl allows it only between brackets.
bool hostChar(char c) {
  auto u = static_cast<unsigned char>(c);
  if (std::isalnum(u) || u >= 0x80) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case '!': case '$': case '&': case '\'':
    case '(': case ')': case '*': case '+': case ',': case ';': case '=': case '%':
      return true;
    default:
      return false;
  }
}

// True for empty text too, so "example.com:" parses and has an empty port.
bool digits(std::string_view s) {
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Bytes that may stand unescaped in the path or query of a request line.
bool uriChar(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return false;
  switch (c) {
    case '"': case '<': case '>': case '\\': case '^': case '`': case '{': case '|': case '}': case '#':
      return false;
    default:
      return true;
  }
}

// '%' counts as a plain character, so an escape already in the text, such as "%20", is not escaped
// twice. A space (0x20) gives hex[2] and hex[0], hence "%20".
std::string escapeUri(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (uriChar(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

}  // namespace

std::string Url::hostname() const {
  if (!host.empty() && host.front() == '[') {
    auto close = host.find(']');
    // For "[::1]:9150" the bracket closes at index 4, so three characters from index 1 are taken:
    // "::1".
    return host.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  return host.substr(0, host.rfind(':'));
}

std::string Url::port() const {
  std::size_t from = 0;
  if (!host.empty() && host.front() == '[') {
    // The search for the port's colon starts at the bracket, or the first colon of an IPv6 address
    // would be taken for it.
    from = host.find(']');
    if (from == std::string::npos) return "";
  }
  auto colon = host.find(':', from);
  if (colon == std::string::npos) return "";
  return host.substr(colon + 1);
}

std::string Url::requestUri() const {
  std::string out = path.empty() ? "/" : escapeUri(path);
  // A lone '?' survives as "/?" through hasQuery; the second test serves a Url filled in by hand
  // without the flag.
  if (hasQuery || !rawQuery.empty()) out += "?" + escapeUri(rawQuery);
  return out;
}

base::Result<Url> parseUrl(std::string_view s) {
  auto bad = [&](std::string why) {
    return base::fail(base::Code::Invalid, "parse " + base::quote(s) + ": " + why);
  };
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return bad("invalid control character in url");
  }
  Url u;
  std::string_view rest = s;
  // Cut first, so that a '?', '/' or ':' inside the fragment cannot be taken for a separator.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  // Scheme: letters first, then letters, digits, '+', '-', '.', up to ':'.
  for (std::size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (c == ':') {
      if (i == 0) return bad("missing protocol scheme");
      u.scheme = base::toLower(rest.substr(0, i));
      rest = rest.substr(i + 1);
      break;
    }
    if (!schemeChar(c, i == 0)) break;
  }
  // Split off before the authority is looked for, so that a '/' or '@' in the query does not shift
  // the host's end.
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.hasQuery = true;
    u.rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (base::startsWith(rest, "//")) {
    rest = rest.substr(2);
    std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    // User info is dropped, up to the last '@': "a@b@host" leaves "host".
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    std::string_view name = authority, portPart;
    if (!authority.empty() && authority.front() == '[') {
      auto close = authority.find(']');
      if (close == std::string_view::npos) return bad("missing ']' in host");
      name = authority.substr(1, close - 1);
      // portPart keeps its colon, so text such as "x" right after the bracket is told from a port
      // and refused.
      portPart = authority.substr(close + 1);
      if (!portPart.empty() && (portPart.front() != ':' || !digits(portPart.substr(1)))) {
        return bad("invalid port " + base::quote(portPart) + " after host");
      }
      for (char c : name)
        if (!(hostChar(c) || c == ':')) return bad("invalid character " + base::quote(std::string(1, c)) + " in host name");
    } else {
      // The last colon starts the port; an earlier one stays in name, where hostChar refuses it.
      if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        name = authority.substr(0, colon);
        portPart = authority.substr(colon);
        if (!digits(portPart.substr(1))) return bad("invalid port " + base::quote(portPart) + " after host");
      }
      for (char c : name)
        if (!hostChar(c)) return bad("invalid character " + base::quote(std::string(1, c)) + " in host name");
    }
    u.host = std::string(authority);
  }
  // "host:port" without a scheme is a common slip; reading it as a path
  // would hide it.
  if (u.scheme.empty() && u.host.empty()) {
    std::string_view first = rest.substr(0, rest.find('/'));
    if (first.find(':') != std::string_view::npos) return bad("first path segment in url cannot contain colon");
  }
  u.path = std::string(rest);
  return u;
}

}  // namespace net
