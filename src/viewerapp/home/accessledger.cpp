/*
 * Turns access rows into display text in layers. The small label functions at the top map one
 * code, time or party to words, and the head, detail and consent lines are put together from them.
 * accessExport calls accessHead and accessSub for each row; for a grant, accessSub goes on through
 * accessConsentSentence to accessGrantScope. No state is kept between calls, so they need no set
 * order.
 */
#include "viewerapp/home/accessledger.hpp"

#include <ctime>

#include "base/strings.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/session/access_text.hpp"

namespace viewerapp {

namespace {

std::string safe(std::string_view s) { return base::displaySafe(s); }

std::string tr(std::string_view s) { return std::string(uitext::T(s)); }

// The separator goes in only when out already holds text, so a caller can skip empty parts without
// leaving a stray " · " at the start.
void joinTo(std::string& out, std::string_view part, std::string_view sep = " · ") {
  if (!out.empty()) out += sep;
  out += part;
}

}  // namespace

// A time that localtime_r can't convert also gives an empty string, so callers must cope with a
// missing time.
std::string accessWhen(std::int64_t t) {
  if (t == 0) return {};
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  if (!localtime_r(&tt, &tm)) return {};
  char buf[40];
  // tm_year counts from 1900 and tm_mon from 0: 126 and 2 print as 2026-03.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min);
  return buf;
}

std::string accessWho(const vyrAccessParty& p) {
  std::string out;
  for (const std::string* s : {&p.Name, &p.ID, &p.IP})
    if (!s->empty()) joinTo(out, safe(*s));
  if (out.empty()) return std::string(uitext::T("an unnamed viewer"));
  return out;
}

// A code not listed here is shown as it came, made display-safe, so a new kind still appears in
// the ledger.
std::string accessKindLabel(std::string_view code) {
  if (code == "grant") return std::string(uitext::T("Permission"));
  if (code == "revoke") return std::string(uitext::T("Revoked"));
  if (code == "session") return std::string(uitext::T("Session"));
  return safe(code);
}

std::string accessHowLabel(std::string_view code) {
  if (code == "key") return std::string(uitext::T("by key"));
  if (code == "pin") return std::string(uitext::T("by PIN"));
  if (code == "card") return std::string(uitext::T("accepted on the card"));
  if (code == "once") return std::string(uitext::T("one use"));
  if (code == "grace") return std::string(uitext::T("same viewer, within grace"));
  return safe(code);
}

// "LAN" and "P2P" are the same in every language and skip the lookup; "punch" and "reverse" share
// one label.
std::string accessPathLabel(std::string_view code) {
  if (code == "lan") return "LAN";
  if (code == "punch" || code == "reverse") return "P2P";
  if (code == "relay") return std::string(uitext::T("via relay"));
  if (code == "direct") return std::string(uitext::T("direct"));
  return safe(code);
}

std::string accessHead(const vyrAccessRow& row) {
  // The time leads even when empty, so a row without one begins " · ".
  std::string out = accessWhen(row.At);
  out += " · ";
  out += accessKindLabel(row.Kind);
  out += " · ";
  out += accessWho(row.Viewer);
  if (!row.Path.empty()) {
    out += " · ";
    out += accessPathLabel(row.Path);
  }
  return out;
}

std::string accessGrantScope(const std::vector<std::string>& caps, std::string_view folder) {
  std::string s = accessSentence(caps, safe(folder));
  const std::string_view lead = uitext::T("This session can ");
  // Cut only on an exact match with the translated lead; if the wording differs, the sentence
  // stays whole inside the consent text.
  if (s.starts_with(lead)) s.erase(0, lead.size());
  if (s.ends_with('.')) s.pop_back();
  if (s.empty()) return tr("nothing");
  return s;
}

std::string accessConsentSentence(const vyrAccessRow& row) {
  // Each fixed piece is looked up on its own; the names and times between
  // them are data.
  const std::string scope = accessGrantScope(row.Caps, row.Folder);
  // Both forms start with the bracket that closes the one opened before the scope. An Until of
  // zero or less means no end date.
  const std::string end =
      row.Until <= 0 ? tr(") until it is revoked.") : tr(") until ") + accessWhen(row.Until) + ".";
  const std::string who = accessWho(row.Viewer);
  std::string consenter;
  const std::string user = safe(row.Host.User), name = safe(row.Host.Name);
  if (!user.empty() && !name.empty())
    consenter = user + " @ " + name;
  else if (!user.empty())
    consenter = user;
  else
    consenter = name;
  std::string out = tr("I agree to allow ") + who + tr(" access to this computer (") + scope + end;
  if (!consenter.empty()) out += tr(" — consented by ") + consenter;
  return out;
}

std::string accessSub(const vyrAccessRow& row, std::int64_t now) {
  if (row.Kind == "grant") {
    std::string out = accessConsentSentence(row);
    // Strictly before now: a grant whose Until equals now isn't marked yet, and one without an end
    // never is.
    if (row.Until > 0 && row.Until < now) out += " · " + std::string(uitext::T("expired"));
    return out;
  }
  if (row.Kind == "revoke") {
    std::string by = safe(!row.By.empty() ? row.By : row.Host.User);
    if (!by.empty()) return tr("Permission withdrawn by ") + by + ".";
    return tr("Permission withdrawn.");
  }
  // Every kind other than grant and revoke, unknown ones included, is described as a session.
  std::string out;
  if (std::string s = accessSentence(row.Caps, safe(row.Folder)); !s.empty()) joinTo(out, s);
  if (!row.How.empty()) joinTo(out, accessHowLabel(row.How));
  if (row.Closed < 1)
    joinTo(out, uitext::T("open, or the end was not recorded"));
  else
    joinTo(out, tr("closed ") + accessWhen(row.Closed));
  return out;
}

// With no rows, the result is just the title line and the blank line.
std::string accessExport(const std::vector<vyrAccessRow>& rows, std::string_view hostName, std::int64_t now) {
  std::string out(uitext::T("Access ledger"));
  out += " — ";
  out += safe(hostName);
  out += " — ";
  out += accessWhen(now);
  out += "\n\n";
  for (const auto& r : rows) {
    out += accessHead(r);
    out += "\n    ";
    out += accessSub(r, now);
    out += '\n';
  }
  return out;
}

}  // namespace viewerapp
