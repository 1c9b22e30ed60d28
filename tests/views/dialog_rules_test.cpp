// The dialogs' rules that need no drawing: the card's width, what one click
// on the scrim closes, the delete summary and the count of selected rows
// out of view, the time since a viewer joined and the control pill's badge.
#include <gtest/gtest.h>

#include "viewerapp/views/dialogs/dialogs.hpp"

using namespace viewerapp;

namespace {

wire::DirEntry file(std::string name, bool dir = false, bool hidden = false) {
  wire::DirEntry e;
  e.Name = std::move(name);
  e.IsDir = dir;
  e.Hidden = hidden;
  return e;
}

}  // namespace

TEST(DialogRules, TheCardIsNeverWiderThanTheTabAllowsNorNegative) {
  struct row {
    int areaW;
    float pxPerDp;
    int want;
  };
  for (const auto& r : {row{0, 1, 0}, row{20, 1, 0}, row{32, 1, 0}, row{100, 1, 68}, row{300, 1, 268},
                        row{491, 1, 459}, row{492, 1, 460}, row{493, 1, 460}, row{1920, 1, 460},
                        row{300, 2, 236}, row{983, 2, 919}, row{984, 2, 920}, row{4000, 2, 920}}) {
    gui::Metric m;
    m.pxPerDp = r.pxPerDp;
    m.pxPerSp = r.pxPerDp;
    EXPECT_EQ(modalCardWidth(r.areaW, m), r.want) << r.areaW << " px at " << r.pxPerDp;
  }
}

TEST(DialogRules, AScrimClickClosesByItsOwnOrder) {
  enum : unsigned {
    info = 1, key = 2, handover = 4, over = 8, del = 16, mv = 32, text = 64, restart = 128, log = 256,
    diag = 512, disc = 1024, nick = 2048,
  };
  auto make = [](unsigned s) {
    auto u = std::make_unique<ui>();
    if (s & info) u->pendInfo = std::make_shared<sideInfo>();
    u->pendKey = s & key;
    u->pendHandover = s & handover;
    if (s & over) u->pendOver = std::make_shared<pendOverwrite>();
    if (s & del) u->pendDel = std::make_shared<pendDelete>();
    if (s & mv) u->pendMv = std::make_shared<pendMove>();
    if (s & text) u->pendText = std::make_shared<pendTextInput>();
    u->pendRestart = s & restart;
    u->showLog = s & log;
    u->showDiag = s & diag;
    u->pendDisconnect = s & disc;
    u->pendNick = s & nick;
    return u;
  };
  auto state = [](const ui& u) {
    return (u.pendInfo ? info : 0u) | (u.pendKey ? key : 0u) | (u.pendHandover ? handover : 0u) |
           (u.pendOver ? over : 0u) | (u.pendDel ? del : 0u) | (u.pendMv ? mv : 0u) | (u.pendText ? text : 0u) |
           (u.pendRestart ? restart : 0u) | (u.showLog ? log : 0u) | (u.showDiag ? diag : 0u) |
           (u.pendDisconnect ? disc : 0u) | (u.pendNick ? nick : 0u);
  };
  const unsigned files = del | mv | text | restart | log;
  const unsigned never = diag | disc | nick;
  struct row {
    unsigned before;
    bool ask;
    unsigned after;
  };
  for (const auto& r : {
           row{info | log | key, false, log | key},                 // the information dialog alone
           row{log | key, false, log},                               // the key dialog, under the log
           row{key | handover, true, handover},                      // the key dialog before the handover
           row{handover | log, false, log},                          // the handover dialog
           row{handover | log, true, log},                           // closed while a request waits (left unanswered)
           row{files | never, false, never},                         // the file dialogs, restart and log together
           row{files | over, false, files | over},                   // an overwrite prompt holds them all
           row{over, false, over},                                   // and is never closed itself
           row{never, false, never},                                 // the test, disconnect, nickname stay
           row{0, false, 0},
       }) {
    auto u = make(r.before);
    scrimClick(*u, r.ask);
    EXPECT_EQ(state(*u), r.after) << "from " << r.before << (r.ask ? " with a request waiting" : "");
  }
}

TEST(DialogRules, NamesSummaryListsSixNamesAndCountsTheRest) {
  using v = std::vector<wire::DirEntry>;
  struct row {
    v entries;
    std::string want;
  };
  v eight;
  for (int i = 1; i <= 8; ++i) eight.push_back(file("f" + std::to_string(i), i == 2));
  v seven(eight.begin(), eight.begin() + 7);
  v six(eight.begin(), eight.begin() + 6);
  for (const auto& r : {
           row{{}, ""},
           row{{file("a.txt")}, "a.txt"},
           row{{file("a.txt"), file("Photos", true)}, "a.txt, Photos/"},
           row{six, "f1, f2/, f3, f4, f5, f6"},
           row{seven, "f1, f2/, f3, f4, f5, f6  … (+1 more)"},
           row{eight, "f1, f2/, f3, f4, f5, f6  … (+2 more)"},
           // A host's name cannot break the line or turn the text around;
           // what it holds is shown escaped, so it is told apart.
           row{{file("evil\n\u202Egnp.exe"), file("b")}, "evil\\n\\u{202E}gnp.exe, b"},
       })
    EXPECT_EQ(namesSummary(r.entries), r.want);
  // Long names are shown whole (the label wraps them): two that differ
  // only at their end read apart.
  const std::string stem(200, 'x');
  EXPECT_EQ(namesSummary(v{file(stem + "-draft.txt"), file(stem + "-final.txt")}),
            stem + "-draft.txt, " + stem + "-final.txt");
  // A name longer than any file system's keeps its beginning and its end.
  const std::string huge = "begin" + std::string(5000, 'L') + "end.txt";
  const std::string s = namesSummary(v{file(huge)});
  EXPECT_LT(s.size(), 1100u);
  EXPECT_TRUE(s.starts_with("beginLLL"));
  EXPECT_TRUE(s.ends_with("LLLend.txt"));
  EXPECT_NE(s.find("…"), std::string::npos);
}

// What the delete confirmation says of the rows a Delete click took: how
// many, the first of them, whether a folder is among them, and how many of
// them the pane does not show.
TEST(DialogRules, TheRowsADeleteTakesButThePaneDoesNotShowAreCounted) {
  const dirList rows(std::vector<wire::DirEntry>{file("a.txt"), file(".profile"), file("secret", false, true),
                                                 file("notes.md"), file("Photos", true)});
  struct row {
    std::set<std::string> sel;
    bool showHidden;
    std::string filter;  // trimmed
    std::size_t notShown, count;
    bool folder;
    std::vector<std::string> first;  // the first two
  };
  for (const auto& r : {
           row{{"a.txt", "notes.md"}, false, "", 0, 2, false, {"a.txt", "notes.md"}},
           row{{"a.txt", ".profile", "secret"}, false, "", 2, 3, false, {"a.txt", ".profile"}},  // dot name, hidden flag
           row{{"a.txt", ".profile", "secret"}, true, "", 0, 3, false, {"a.txt", ".profile"}},
           row{{"a.txt", "notes.md", "Photos"}, true, "no", 2, 3, true, {"a.txt", "notes.md"}},  // "notes.md" matches
           row{{"a.txt", ".profile"}, false, "a.t", 1, 2, false, {"a.txt", ".profile"}},
           row{{"gone"}, false, "", 0, 0, false, {}},  // a name no longer listed is not counted
           row{{}, false, "x", 0, 0, false, {}},
       }) {
    const deleteSummary s = summarizePick(rowPick{rows, r.sel, {}, 0}, r.showHidden, r.filter, 2);
    EXPECT_EQ(s.notShown, r.notShown) << r.sel.size() << " selected, filter " << r.filter;
    EXPECT_EQ(s.count, r.count) << r.sel.size() << " selected, filter " << r.filter;
    EXPECT_EQ(s.folder, r.folder) << r.sel.size() << " selected, filter " << r.filter;
    std::vector<std::string> first;
    for (const auto& e : s.first) first.push_back(e.Name);
    EXPECT_EQ(first, r.first);
  }
}

TEST(DialogRules, JoinedForIsCutToWholeMinutes) {
  const std::int64_t now = 1'700'000'000;
  struct row {
    std::int64_t since;
    std::string want;
  };
  for (const auto& r : {
           row{0, ""}, row{-5, ""},                           // no join time
           row{now, "0s"}, row{now - 59, "0s"},               // under a minute
           row{now - 60, "1m0s"}, row{now - 300, "5m0s"}, row{now - 359, "5m0s"},
           row{now - 3599, "59m0s"}, row{now - 3600, "1h0m0s"}, row{now - 3720, "1h2m0s"},
           row{now - 3 * 86400 - 61, "72h1m0s"},
           row{now + 1000, "0s"},                             // a join time after the local clock
       })
    EXPECT_EQ(joinedFor(r.since, now), r.want) << r.since - now;
}
