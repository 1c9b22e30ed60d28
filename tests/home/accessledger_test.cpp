// The wording of the access ledger: labels, head and detail lines, the
// consent sentence and the plain-text export, in a fixed time zone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "uitext/uitext.hpp"
#include "viewerapp/home/accessledger.hpp"

namespace {

using namespace viewerapp;

// The ledger's times in UTC for the length of a test.
struct utcZone {
  // The zone to put back. An empty TZ and an unset one are different states, so had records
  // whether there was one at all.
  std::string old;
  bool had = false;
  utcZone() {
    if (const char* tz = std::getenv("TZ")) {
      old = tz;
      had = true;
    }
    setenv("TZ", "UTC", 1);
    // Makes the C library read TZ again; the environment change alone need not reach its time
    // conversions.
    tzset();
  }
  ~utcZone() {
    if (had)
      setenv("TZ", old.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
};

constexpr std::int64_t kAt = 1772892300;  // 2026-03-07 14:05 UTC

// Every row starts at kAt with the other fields at their defaults; a test then fills in just what
// its line depends on.
vyrAccessRow row(std::string kind) {
  vyrAccessRow r;
  r.Kind = std::move(kind);
  r.At = kAt;
  return r;
}

TEST(AccessLedger, LabelsAndWho) {
  uitext::Set("en");
  utcZone z;
  EXPECT_EQ(accessWhen(kAt), "2026-03-07 14:05");
  // Zero means no time recorded and gives an empty text, not a date in 1970.
  EXPECT_EQ(accessWhen(0), "");
  // A code without a label of its own comes back unchanged, as "audit", "smoke" and "tor" do. Two
  // codes may share a label: "punch" and "reverse" both read "P2P".
  struct {
    std::string (*f)(std::string_view);
    const char* code;
    const char* label;
  } cases[] = {
      {accessKindLabel, "grant", "Permission"},  {accessKindLabel, "revoke", "Revoked"},
      {accessKindLabel, "session", "Session"},   {accessKindLabel, "audit", "audit"},
      {accessHowLabel, "key", "by key"},         {accessHowLabel, "pin", "by PIN"},
      {accessHowLabel, "card", "accepted on the card"}, {accessHowLabel, "once", "one use"},
      {accessHowLabel, "grace", "same viewer, within grace"}, {accessHowLabel, "smoke", "smoke"},
      {accessPathLabel, "lan", "LAN"},           {accessPathLabel, "punch", "P2P"},
      {accessPathLabel, "reverse", "P2P"},       {accessPathLabel, "relay", "via relay"},
      {accessPathLabel, "direct", "direct"},     {accessPathLabel, "tor", "tor"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.f(c.code), c.label) << c.code;
  EXPECT_EQ(accessWho({}), "an unnamed viewer");
  vyrAccessParty p;
  p.Name = "support-laptop";
  p.IP = "10.0.0.7";
  EXPECT_EQ(accessWho(p), "support-laptop · 10.0.0.7");
  p.ID = "123";
  // The parts stand in the order name, ID, address, and an empty one is left out together with its
  // separator.
  EXPECT_EQ(accessWho(p), "support-laptop · 123 · 10.0.0.7");
  // Another party's text cannot carry control characters onto the screen.
  p = {};
  // An escape sequence that clears a terminal, and the character that turns the text direction
  // around. Only their absence is checked, not what replaces them.
  p.Name = "evil\x1b[2J\u202Ename";
  EXPECT_EQ(accessWho(p).find('\x1b'), std::string::npos);
  EXPECT_EQ(accessWho(p).find("\u202E"), std::string::npos);
}

TEST(AccessLedger, HeadAndDetailLines) {
  uitext::Set("en");
  utcZone z;
  // One hour after the rows' time, so 15:05. The detail lines compare a grant's end with this
  // value and not with the real clock.
  const std::int64_t now = kAt + 3600;

  auto grant = row("grant");
  grant.Viewer = {"support-laptop", "", "10.0.0.7", "", "", ""};
  grant.Caps = {"screen", "input"};
  grant.Path = "punch";
  EXPECT_EQ(accessHead(grant), "2026-03-07 14:05 · Permission · support-laptop · 10.0.0.7 · P2P");
  // The scope stands in brackets inside the sentence, so it comes without the opening words "This
  // session can".
  EXPECT_EQ(accessSub(grant, now),
            "I agree to allow support-laptop · 10.0.0.7 access to this computer (see the screen and move the mouse and "
            "type) until it is revoked.");
  grant.Host.User = "ann";
  grant.Host.Name = "desk-7";
  EXPECT_TRUE(accessSub(grant, now).ends_with("until it is revoked. — consented by ann @ desk-7"));
  // Without a host name the " @ " has to go as well.
  grant.Host.Name.clear();
  EXPECT_TRUE(accessSub(grant, now).ends_with(" — consented by ann"));
  // Until a moment: in the future, then past (expired).
  grant.Until = kAt + 7200;
  EXPECT_TRUE(accessSub(grant, now).ends_with(") until 2026-03-07 16:05. — consented by ann"));
  // Ends at 14:06, before now at 15:05, so the line gets the expired mark. The end above, 16:05,
  // was still ahead.
  grant.Until = kAt + 60;
  EXPECT_TRUE(accessSub(grant, now).ends_with(" · expired"));

  // Scopes: nothing, and a set without the screen keeps the inner stop.
  EXPECT_EQ(accessGrantScope({}, ""), "nothing");
  EXPECT_EQ(accessGrantScope({"files"}, "/srv/Shared"), "open and copy files in Shared. It cannot see the screen");

  auto revoke = row("revoke");
  EXPECT_EQ(accessSub(revoke, now), "Permission withdrawn.");
  revoke.Host.User = "admin";
  EXPECT_EQ(accessSub(revoke, now), "Permission withdrawn by admin.");
  // By wins over the host's user when both are set; the user is named only while By is empty.
  revoke.By = "bob";
  EXPECT_EQ(accessSub(revoke, now), "Permission withdrawn by bob.");

  auto session = row("session");
  // With no time the head still keeps its first separator, so the line begins with " · ". Closed
  // is unset too, which gives the wording for an end nobody recorded.
  session.At = 0;
  EXPECT_EQ(accessHead(session), " · Session · an unnamed viewer");
  EXPECT_EQ(accessSub(session, now), "open, or the end was not recorded");
  session.Caps = {"screen"};
  session.How = "pin";
  // Ten minutes after kAt, hence 14:15. Capabilities, way in and end are joined in this order.
  session.Closed = kAt + 600;
  EXPECT_EQ(accessSub(session, now), "This session can see the screen. · by PIN · closed 2026-03-07 14:15");
}

// The consent sentence and the other detail lines are put together from
// pieces of the tables: each piece in the language chosen, the names and
// times between them as they are. The export says the same.
TEST(AccessLedger, TheSentencesAreInTheLanguageChosen) {
  utcZone z;
  auto back = [] { uitext::Set("en"); };
  // Its destructor sets English again however the test ends, so later tests don't inherit the last
  // language of the loop.
  struct english {
    decltype(back) f;
    ~english() { f(); }
  } restore{back};
  const std::int64_t now = kAt + 3600;
  auto grant = row("grant");
  grant.Viewer = {"support-laptop", "", "", "", "", ""};
  grant.Caps = {"screen"};
  grant.Host.User = "ann";
  // Copied once the viewer, the scope and the user are filled in, so the two grants differ only in
  // their end.
  auto until = grant;
  until.Until = kAt + 7200;
  auto revoke = row("revoke");
  auto revokedBy = row("revoke");
  revokedBy.By = "bob";
  auto closed = row("session");
  closed.Closed = kAt + 600;
  for (const char* lang : {"mk", "sv", "da", "es"}) {
    SCOPED_TRACE(lang);
    uitext::Set(lang);
    // Looks a piece up at the moment of the call, so it follows the language set just before.
    auto t = [](const char* s) { return std::string(uitext::T(s)); };
    // Taken from the function under test, so the checks below cover where the scope stands in the
    // sentence, not its wording.
    const std::string scope = accessGrantScope(grant.Caps, "");
    EXPECT_EQ(accessSub(grant, now), t("I agree to allow ") + "support-laptop" + t(" access to this computer (") + scope +
                                         t(") until it is revoked.") + t(" — consented by ") + "ann");
    EXPECT_EQ(accessSub(until, now), t("I agree to allow ") + "support-laptop" + t(" access to this computer (") +
                                         scope + t(") until ") + "2026-03-07 16:05." + t(" — consented by ") + "ann");
    EXPECT_EQ(accessSub(revoke, now), t("Permission withdrawn."));
    EXPECT_EQ(accessSub(revokedBy, now), t("Permission withdrawn by ") + "bob.");
    EXPECT_TRUE(accessSub(closed, now).ends_with(t("closed ") + "2026-03-07 14:15")) << accessSub(closed, now);
    EXPECT_EQ(accessGrantScope({}, ""), t("nothing"));
    // If a piece fell back to English, both sides of the comparisons above would still agree; this
    // search notices it.
    EXPECT_EQ(accessSub(grant, now).find("I agree"), std::string::npos) << "English left in " << accessSub(grant, now);
    EXPECT_NE(accessExport({grant}, "desk-7", now).find(accessSub(grant, now)), std::string::npos);
  }
  uitext::Set("sv");
  // Spelled out in full, as the loop builds its expectations from the same tables the code reads.
  EXPECT_TRUE(accessSub(grant, now).starts_with("Jag godkänner att ge support-laptop åtkomst till den här datorn ("))
      << accessSub(grant, now);
}

// The heading holds the title, the computer's name and the time of the export, then an empty line.
// An empty name leaves both dashes in place. Each row gives its head line and, indented by four
// spaces, its detail line, in the order the rows were passed.
TEST(AccessLedger, ExportHoldsEveryRowAsPlainText) {
  uitext::Set("en");
  utcZone z;
  EXPECT_EQ(accessExport({}, "", kAt), "Access ledger —  — 2026-03-07 14:05\n\n");
  auto a = row("revoke");
  auto b = row("session");
  b.Viewer.Name = "pc";
  EXPECT_EQ(accessExport({a, b}, "desk-7", kAt),
            "Access ledger — desk-7 — 2026-03-07 14:05\n\n"
            "2026-03-07 14:05 · Revoked · an unnamed viewer\n    Permission withdrawn.\n"
            "2026-03-07 14:05 · Session · pc\n    open, or the end was not recorded\n");
}

}  // namespace
