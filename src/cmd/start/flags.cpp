/*
 * Turns the arguments into a startFlagsResult, driven by one table of options that also yields the
 * usage text. parseStartFlags walks the arguments, finds each name in the table, settles its value
 * and calls the entry's set function, which writes into the result. The first problem ends the
 * walk and comes back as status 2 with a message; nothing here prints or exits. Targets are judged
 * by their spelling alone, with no network lookup. The table, the only shared state, is built on
 * first use and constant afterwards.
 */
#include "cmd/start/flags.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <functional>

#include "base/strings.hpp"

namespace viewerapp {

namespace {

enum class Kind { Text, Int, Bool };

// One row of the table. set stores the value and returns nullopt, or returns the reason for
// refusing it; the parser wraps that reason in the full message.
struct option {
  std::string_view name;
  Kind kind;
  std::string_view usage;
  std::function<std::optional<std::string>(startFlagsResult&, std::string_view)> set;
};

std::optional<bool> parseBool(std::string_view v) {
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"})
    if (v == t) return true;
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"})
    if (v == f) return false;
  return std::nullopt;
}

// A port: decimal digits with an optional sign, 0 to 65535 (0: the
// remembered port).
std::optional<std::string> setPort(startFlagsResult& r, std::string_view v) {
  std::string_view digits = v;
  // from_chars reads a minus sign but no plus, so the plus is dropped here. "+-5" thus parses as
  // -5 and fails the range check.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  long long n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // Tested before the range: "80x" stops at the x and is no number, while a run of digits too long
  // for n is consumed whole and gets the range message below.
  if (digits.empty() || ec == std::errc::invalid_argument || end != digits.data() + digits.size())
    return std::string("not a number");
  if (ec == std::errc::result_out_of_range || n < 0 || n > 65535) return std::string("port out of range (0 to 65535)");
  r.opts.port = static_cast<int>(n);
  return std::nullopt;
}

// Usage prints the rows as they stand here, so keep them in name order. The Bool rows dereference
// parseBool unchecked; that holds because parseStartFlags refuses an unreadable boolean before it
// calls set.
const std::vector<option>& options() {
  static const std::vector<option> all = {
      {"connect", Kind::Bool, "connect immediately after opening (used by the unified VYR launcher)",
       [](startFlagsResult& r, std::string_view v) {
         r.opts.autoConnect = *parseBool(v);
         return std::optional<std::string>();
       }},
      {"e2e", Kind::Text, "end-to-end key for this host (used by the unified VYR launcher)",
       [](startFlagsResult& r, std::string_view v) {
         r.opts.e2eKey = std::string(v);
         return std::optional<std::string>();
       }},
      {"host", Kind::Text, "host address to connect to (default: last used, else 127.0.0.1)",
       [](startFlagsResult& r, std::string_view v) {
         if (auto why = targetProblem(v)) return why;
         r.opts.host = std::string(v);
         return std::optional<std::string>();
       }},
      {"openfirewall", Kind::Bool, "add the program's inbound firewall rules and exit (the program starts itself so)",
       [](startFlagsResult& r, std::string_view v) {
         r.openFirewall = *parseBool(v);
         return std::optional<std::string>();
       }},
      {"port", Kind::Int, "host port (default: last used, else 9150)", setPort},
      {"resetwindow", Kind::Bool, "forget the remembered window size and open full screen",
       [](startFlagsResult& r, std::string_view v) {
         r.resetWindow = *parseBool(v);
         return std::optional<std::string>();
       }},
      {"view", Kind::Bool, "view-only (no control/input rights)",
       [](startFlagsResult& r, std::string_view v) {
         r.opts.view = *parseBool(v);
         return std::optional<std::string>();
       }},
      {"vyr", Kind::Bool, "open the combined VYR Home and in-window Viewer",
       [](startFlagsResult& r, std::string_view v) {
         r.opts.vyr = *parseBool(v);
         return std::optional<std::string>();
       }},
  };
  return all;
}

const option* find(std::string_view name) {
  for (const auto& o : options())
    if (o.name == name) return &o;
  return nullptr;
}

// Text shown in a message: control characters escaped, so a hostile
// argument cannot rewrite the terminal.
std::string shown(std::string_view v) {
  std::string out;
  for (unsigned char c : v) {
    // The loop variable is unsigned so that bytes from 0x80 up, as in UTF-8 text, pass unchanged;
    // as negative chars they would count as below 0x20. An escape character comes out as \x1b.
    if (c < 0x20 || c == 0x7f) out += fmt::format("\\x{:02x}", c);
    else out.push_back(static_cast<char>(c));
  }
  return out;
}

// Takes the result built so far and keeps its secretArgs, so Start can still wipe a key that was
// read before the bad option.
startFlagsResult fail(startFlagsResult r, std::string problem, std::string_view program) {
  r.exitStatus = 2;
  r.message = problem + "\n" + startUsage(program);
  return r;
}

// Counts digits and skips blanks and tabs wherever they stand: "123 456 7890" has ten and passes.
bool isIDText(std::string_view t) {
  int digits = 0;
  for (char c : t) {
    if (c >= '0' && c <= '9') ++digits;
    else if (c != ' ' && c != '\t') return false;
  }
  return digits == 10;
}

bool nameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// An IPv4 address passes here too, since its dots keep it from being digits alone.
bool isHostName(std::string_view h) {
  if (h.empty() || h.size() > 253) return false;
  if (h.front() == '-' || h.front() == '.') return false;
  // Digits alone are meant as a computer ID, and an ID has ten.
  if (std::all_of(h.begin(), h.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  return std::all_of(h.begin(), h.end(), nameChar);
}

// Checks the characters, not the grouping. In "fe80::1%eth0" the part after "%" is held to the
// host name rules.
bool isIPv6Text(std::string_view h) {
  if (h.size() < 2 || h.find(':') == std::string_view::npos) return false;
  std::size_t zone = h.find('%');
  std::string_view addr = h.substr(0, zone);
  if (zone != std::string_view::npos && !isHostName(h.substr(zone + 1))) return false;
  return std::all_of(addr.begin(), addr.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
  });
}

bool isPortText(std::string_view p) {
  // The limit of five digits keeps the number at 99999 or less, so the conversion below cannot
  // overflow and its result needs no check.
  if (p.empty() || p.size() > 5 || !std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  int n = 0;
  std::from_chars(p.data(), p.data() + p.size(), n);
  return n >= 1 && n <= 65535;
}

}  // namespace

std::optional<std::string> targetProblem(std::string_view host) {
  std::string_view t = base::trimSpace(host);
  // The ID test must come before isHostName, which refuses digits alone.
  if (t.empty() || isIDText(t)) return std::nullopt;
  if (t.starts_with("ws://")) t.remove_prefix(5);
  else if (t.starts_with("wss://")) t.remove_prefix(6);
  const std::string bad = "not a computer ID or an address";
  if (t.empty()) return bad;
  if (t.front() == '[') {
    std::size_t close = t.find(']');
    // For "[::1]:9200" close is 4, so the address is the three characters "::1" and rest is
    // ":9200".
    if (close == std::string_view::npos || !isIPv6Text(t.substr(1, close - 1))) return bad;
    std::string_view rest = t.substr(close + 1);
    if (rest.empty()) return std::nullopt;
    if (rest.front() != ':' || !isPortText(rest.substr(1))) return std::string("the port must be a number from 1 to 65535");
    return std::nullopt;
  }
  // "cafe:9150" is made of hex digits and a colon as well; asking for two colons leaves it to be
  // read as a name with a port.
  if (isIPv6Text(t) && std::count(t.begin(), t.end(), ':') >= 2) return std::nullopt;
  std::size_t colon = t.find(':');
  std::string_view name = t.substr(0, colon);
  if (!isHostName(name)) return bad;
  if (colon != std::string_view::npos && !isPortText(t.substr(colon + 1)))
    return std::string("the port must be a number from 1 to 65535");
  return std::nullopt;
}

std::string startUsage(std::string_view program) {
  std::string out = fmt::format("Usage of {}:\n", program);
  for (const auto& o : options()) {
    std::string_view type = o.kind == Kind::Text ? " string" : o.kind == Kind::Int ? " int" : "";
    out += fmt::format("  -{}{}\n    \t{}\n", o.name, type, o.usage);
  }
  return out;
}

startFlagsResult parseStartFlags(const std::vector<std::string>& args, std::string_view program) {
  startFlagsResult r;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (a.size() < 2 || a.front() != '-') break;  // the first argument that is no option ends parsing
    std::size_t dashes = a[1] == '-' ? 2 : 1;
    if (dashes == 2 && a.size() == 2) break;  // "--" ends the options
    std::string_view body = a.substr(dashes);
    if (body.empty() || body.front() == '-' || body.front() == '=')
      return fail(std::move(r), fmt::format("bad flag syntax: {}", shown(a)), program);
    std::string_view name = body;
    std::optional<std::string_view> value;
    // Splits at the first "=", so a value may hold more of them: "-e2e=a=b" gives "a=b".
    if (std::size_t eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
    }
    // Handled before the lookup because the table has no help row. Arguments after it are not
    // read.
    if (name == "h" || name == "help") {
      r.exitStatus = 0;
      r.message = startUsage(program);
      return r;
    }
    const option* o = find(name);
    if (!o) return fail(std::move(r), fmt::format("flag provided but not defined: -{}", shown(name)), program);
    const std::size_t at = i;
    if (o->kind == Kind::Bool) {
      // A bool never takes the next argument: in "-view false" the word "false" is no option and
      // ends the parsing.
      if (!value) value = "true";
      if (!parseBool(*value))
        return fail(std::move(r),
                    fmt::format("invalid boolean value \"{}\" for -{}: parse error", shown(*value), o->name), program);
    } else if (!value) {
      if (i + 1 >= args.size())
        return fail(std::move(r), fmt::format("flag needs an argument: -{}", o->name), program);
      // The next argument is taken even when it starts with a dash, so "-port -5" reaches setPort
      // as -5.
      value = args[++i];
    }
    if (o->name == "e2e")
      for (std::size_t k = at; k <= i; ++k) r.secretArgs.push_back(k);
    if (auto why = o->set(r, *value))
      return fail(std::move(r), fmt::format("invalid value \"{}\" for flag -{}: {}", shown(*value), o->name, *why),
                  program);
  }
  return r;
}

}  // namespace viewerapp
