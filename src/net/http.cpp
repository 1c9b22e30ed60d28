/*
 * Parses the head of an HTTP answer and offers lookups on its fields. readResponseHead takes one
 * line at a time from the BufReader, checks the status line, then collects fields until an empty
 * line ends the head. Each line passes through one helper that enforces the size limits, and the
 * first malformed or oversized line fails the whole read.
 */
#include "net/http.hpp"

#include <cctype>

#include "base/quote.hpp"
#include "base/strings.hpp"

namespace net {

namespace {

bool tokenChar(char c) {
  // The ctype functions are undefined for negative values, which a plain char above 127 may have.
  auto u = static_cast<unsigned char>(c);
  if (std::isalnum(u)) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

std::string_view trimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::vector<std::string> HttpHeader::values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : fields)
    if (base::equalFold(k, name)) out.push_back(v);
  return out;
}

std::string HttpHeader::get(std::string_view name) const {
  for (const auto& [k, v] : fields)
    if (base::equalFold(k, name)) return v;
  return {};
}

bool HttpHeader::has(std::string_view name) const {
  for (const auto& f : fields)
    if (base::equalFold(f.first, name)) return true;
  return false;
}

std::string canonicalHeaderKey(std::string_view name) {
  for (char c : name)
    if (!tokenChar(c)) return std::string(name);
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    // A letter is raised at the start and after each '-', and lowered elsewhere: "x-FORWARDED-for"
    // becomes "X-Forwarded-For".
    c = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(c)) : std::tolower(static_cast<unsigned char>(c)));
    upper = c == '-';
  }
  return out;
}

base::Result<HttpResponse> readResponseHead(BufReader& br, const HttpLimits& limits) {
  std::size_t total = 0;
  auto line = [&]() -> base::Result<std::string> {
    auto l = br.readLine(limits.maxLine);
    if (!l) {
      // Replaces the reader's own message, so an overlong line and an oversized head report the
      // same error.
      if (l.error().is(base::Code::TooLarge)) return base::fail(base::Code::TooLarge, "http: answer header too large");
      return base::fail(l.error());
    }
    // The 2 stands for the line ending that readLine removed; a bare "\n" is counted as 2 as well.
    total += l->size() + 2;
    if (total > limits.maxHeaderBytes) return base::fail(base::Code::TooLarge, "http: answer header too large");
    return l;
  };
  auto status = line();
  if (!status) return base::fail(status.error());
  HttpResponse r;
  auto sp = status->find(' ');
  if (sp == std::string::npos) return base::fail(base::Code::Invalid, "http: malformed answer " + base::quote(*status));
  r.proto = status->substr(0, sp);
  r.status = std::string(base::trimSpace(std::string_view(*status).substr(sp + 1)));
  // Without a reason phrase find gives npos, and substr then takes the whole text: "204" stays
  // "204".
  std::string code = r.status.substr(0, r.status.find(' '));
  if (code.size() != 3 || !std::isdigit(static_cast<unsigned char>(code[0])) ||
      !std::isdigit(static_cast<unsigned char>(code[1])) || !std::isdigit(static_cast<unsigned char>(code[2]))) {
    return base::fail(base::Code::Invalid, "http: malformed status code " + base::quote(code));
  }
  // Exactly three digits were checked above, so stoi can neither throw nor overflow.
  r.statusCode = std::stoi(code);
  // The length is tested first so that positions 5 to 7 exist when they are read.
  if (r.proto.size() != 8 || !base::startsWith(r.proto, "HTTP/") || !std::isdigit(static_cast<unsigned char>(r.proto[5])) ||
      r.proto[6] != '.' || !std::isdigit(static_cast<unsigned char>(r.proto[7]))) {
    return base::fail(base::Code::Invalid, "http: malformed version " + base::quote(r.proto));
  }
  for (;;) {
    auto l = line();
    if (!l) return base::fail(l.error());
    if (l->empty()) return r;
    auto colon = l->find(':');
    std::string_view name = colon == std::string::npos ? std::string_view{} : std::string_view(*l).substr(0, colon);
    // A line without a colon has an empty name and fails here, so colon is a real position further
    // down. A space before the colon fails as well, and so does a continuation line that starts
    // with a blank, since a blank is no token character.
    bool ok = !name.empty();
    for (char c : name) ok = ok && tokenChar(c);
    if (!ok) return base::fail(base::Code::Invalid, "http: malformed header line " + base::quote(*l));
    // Checked before adding, so a head with exactly maxFields fields still passes.
    if (r.header.fields.size() >= limits.maxFields) return base::fail(base::Code::TooLarge, "http: answer header too large");
    r.header.add(std::string(name), std::string(trimOWS(std::string_view(*l).substr(colon + 1))));
  }
}

}  // namespace net
