/*
 * Checks the viewer's preference file from both ends: a test puts JSON text into a temporary home
 * or goes through the setters, then looks at the loaded values, the raw text, the file modes and
 * the folder listing. loadPrefs() gives defaults and corrected values, while readPrefsRaw() gives
 * what is stored, so the choice of reader matters in each check. A single-setting write reads the
 * file, changes one member and writes the whole back; saveSessionPrefs() merges a session's copy
 * into the present file. Scale, language and nicknames are cached for the process, so a test that
 * edits the file directly must call forgetProcessState() before it expects to see them.
 */
#include "base/json.hpp"
#include "viewerapp/session/prefs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/viewerapp/prefs_home.hpp"
#include "dbg/quiet.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/session/config_dir.hpp"

namespace viewerapp {
namespace {

namespace fs = std::filesystem;
using prefstest::PrefsHome;

// lstat looks at a link itself instead of its target, so a link in place of the file cannot pass
// with its target's mode. The mask drops the file type and keeps the permission, setuid, setgid
// and sticky bits.
mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Sorted because directory_iterator promises no order. Comparing the full list also catches
// leftovers whose names a test could not know, such as temporary files.
std::vector<std::string> filesIn(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

using PrefsFile = PrefsHome;

TEST_F(PrefsFile, NoFileGivesDefaults) {
  EXPECT_EQ(prefsPath(), file());
  prefs p = loadPrefs();
  EXPECT_EQ(p, prefsDefaults());
  EXPECT_TRUE(p.Dark);
  EXPECT_TRUE(p.LocalSortAsc);
  EXPECT_TRUE(p.RemoteSortAsc);
  EXPECT_TRUE(p.Host.empty());
  // The raw reader adds no defaults: flags that loadPrefs() reports as true are still false here.
  EXPECT_EQ(readPrefsRaw(), prefs{});
  EXPECT_FALSE(legacyViewerTheme().has_value());
  EXPECT_FALSE(fs::exists(file()));  // reading creates nothing
}

// The input mixes letter case, an unknown member and missing members, so one write shows what is
// carried over, what is dropped and what is added.
TEST_F(PrefsFile, SingleSettingWriteKeepsTheRestAndWritesKeysInOrder) {
  writeText(R"({"Host":"10.0.0.7","PORT":9150,"showHidden":true,"localCols":[120,80,60],"unknown":1,
                "remotePaths":{"10.0.0.7":"/srv"},"localSortAsc":true,"remoteSortAsc":false})");
  ASSERT_TRUE(savePrefsField([](prefs& p) { p.WinW = 1200; }));
  prefs p = loadPrefs();
  EXPECT_EQ(p.Host, "10.0.0.7");  // member names match regardless of case
  EXPECT_EQ(p.Port, 9150);
  EXPECT_TRUE(p.ShowHidden);
  EXPECT_EQ(p.LocalCols, (std::vector<int>{120, 80, 60}));
  EXPECT_EQ(p.RemotePaths.at("10.0.0.7"), "/srv");
  EXPECT_EQ(p.WinW, 1200);
  EXPECT_FALSE(p.Dark);  // a raw write stores the zero value of the flags
  EXPECT_TRUE(p.LocalSortAsc);
  EXPECT_FALSE(p.RemoteSortAsc);
  EXPECT_EQ(modeOf(file()), 0600u);

  // Keys in field order, empty omittable members left out, always-written
  // ones present, two-space indentation.
  const std::string text = fileText();
  // OrderedJson keeps the members as they stand in the text, which the order check below depends
  // on.
  auto ordered = base::OrderedJson::parse(text);
  std::vector<std::string> order;
  for (const auto& [k, v] : ordered.items()) order.push_back(k);
  // dark, localPath, remotePath and e2ePin were not in the input and are written all the same; a
  // zero uiScale or an empty lang is left out.
  EXPECT_EQ(order, (std::vector<std::string>{"dark", "host", "port", "localPath", "remotePath", "remotePaths",
                                             "localSortAsc", "remoteSortAsc", "localCols", "showHidden", "e2ePin",
                                             "winW"}));
  EXPECT_NE(text.find("\n  \"dark\": false,"), std::string::npos) << text;
  EXPECT_EQ(text.find("unknown"), std::string::npos);
}

// The old single menuDock counts for the screen menu, and just when menuDocks is absent. A
// localPath survives if it names an existing folder; a plain file or a missing path becomes empty.
TEST_F(PrefsFile, LoadTimeCorrections) {
  fs::create_directories(home_.home() / "docs");
  std::ofstream(home_.home() / "note.txt") << "x";
  struct Case {
    std::string json;
    textMap docks;
    std::string localPath;
  };
  const std::string docs = (home_.home() / "docs").string();
  const std::string note = (home_.home() / "note.txt").string();
  const Case cases[] = {
      {R"({"menuDock":"side"})", {{"screen", "side"}}, ""},
      {R"({"menuDock":"side","menuDocks":{"files":"bar"}})", {{"files", "bar"}}, ""},
      {fmt::format(R"({{"localPath":"{}"}})", docs), {}, docs},
      {fmt::format(R"({{"localPath":"{}"}})", note), {}, ""},
      {fmt::format(R"({{"localPath":"{}/gone"}})", docs), {}, ""},
  };
  for (const auto& c : cases) {
    writeText(c.json);
    prefs p = loadPrefs();
    EXPECT_EQ(p.MenuDocks, c.docks) << c.json;
    EXPECT_EQ(p.LocalPath, c.localPath) << c.json;
    // The corrections belong to loadPrefs(): for {"menuDock":"side"} it reports a screen dock,
    // while the raw reader still has an empty MenuDocks.
    EXPECT_EQ(readPrefsRaw().MenuDocks.empty(), c.json.find("menuDocks") == std::string::npos) << c.json;
  }
}

TEST_F(PrefsFile, LegacyTheme) {
  struct Case {
    const char* json;
    std::optional<int> mode;
  };
  // Mode 0 is dark and 1 is light. homeDark outranks dark when both are there, so homeDark true
  // with dark false gives 0; with neither member, or text that does not parse, there is no answer.
  const Case cases[] = {
      {R"({"homeDark":true,"dark":false})", 0},
      {R"({"homeDark":false,"dark":true})", 1},
      {R"({"dark":false})", 1},
      {R"({"dark":true})", 0},
      {R"({"host":"x"})", std::nullopt},
      {R"({"dark":true)", std::nullopt},  // does not parse
  };
  for (const auto& c : cases) {
    writeText(c.json);
    EXPECT_EQ(legacyViewerTheme(), c.mode) << c.json;
  }
}

// Reading a broken file falls back to defaults; the copy is made by the write. Without it, the
// write would destroy the keys and address book that the damaged text still holds.
TEST_F(PrefsFile, BrokenFileIsKeptAsideByTheNextWrite) {
  const std::string broken = R"({"e2eKeys":{"1234567890":"secret"},"book":[{"addr":"a","name":"A"}])";
  writeText(broken);  // no closing brace
  EXPECT_EQ(loadPrefs(), prefsDefaults());
  ASSERT_TRUE(setUIScale(1.3));
  auto aside = base::readFile(fs::path(file().string() + ".broken"), 1 << 20);
  ASSERT_TRUE(aside.has_value());
  EXPECT_EQ(*aside, broken);
  EXPECT_EQ(loadPrefs().UIScale, 1.3);
  // The next write finds a whole file and keeps nothing further aside.
  fs::remove(file().string() + ".broken");
  ASSERT_TRUE(setRailFolded(true));
  EXPECT_FALSE(fs::exists(file().string() + ".broken"));
}

// Damage is contained at the level of the single entry: port "nine" becomes 0, nick b and the book
// entry 7 are dropped, and their neighbours stay.
TEST_F(PrefsFile, MemberOfWrongTypeCostsOnlyThatMember) {
  const std::string damaged =
      R"({"port":"nine","host":"h","nicks":{"a":"A","b":5},"book":[{"addr":"x","name":"X"},7],
          "e2eKeys":{"h":"k"}})";
  writeText(damaged);
  prefs p = readPrefsRaw();
  EXPECT_EQ(p.Port, 0);
  EXPECT_EQ(p.Host, "h");
  EXPECT_EQ(p.Nicks, (textMap{{"a", "A"}}));
  ASSERT_EQ(p.Book.size(), 1u);
  EXPECT_EQ(p.Book[0].Addr, "x");
  EXPECT_EQ(p.E2EKeys, (textMap{{"h", "k"}}));
  ASSERT_TRUE(setRailFolded(true));
  // The text parses, but a write would lose the members that could not be read, so the whole
  // original is kept aside here too.
  EXPECT_EQ(*base::readFile(fs::path(file().string() + ".broken"), 1 << 20), damaged);
  prefs after = readPrefsRaw();
  EXPECT_EQ(after.Host, "h");
  EXPECT_EQ(after.E2EKeys, (textMap{{"h", "k"}}));
  EXPECT_TRUE(after.RailFolded);
}

TEST_F(PrefsFile, KeysAndTokensAreSealedInTheFile) {
  ASSERT_TRUE(savePrefsField([](prefs& p) {
    p.E2EPin = "default-pin-42";
    p.E2EKeys["1234567890"] = "host-key-99";
    p.Grants["1234567890"] = "grant-token-7";
  }));
  const std::string text = fileText();
  // Searches the whole text, so a plain copy under any member name would be found as well.
  for (const char* secret : {"default-pin-42", "host-key-99", "grant-token-7"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  const base::Json j = fileJson();
  EXPECT_TRUE(j["e2ePin"].get<std::string>().starts_with("vyrsec1:"));
  EXPECT_TRUE(j["e2eKeys"]["1234567890"].get<std::string>().starts_with("vyrsec1:"));
  const fs::path keyFile = home_.config() / "qev-viewer-prefs.key";
  EXPECT_EQ(modeOf(keyFile), 0600u);

  prefs p = readPrefsRaw();
  EXPECT_EQ(p.E2EPin, "default-pin-42");
  EXPECT_EQ(p.E2EKeys.at("1234567890"), "host-key-99");
  EXPECT_EQ(p.Grants.at("1234567890"), "grant-token-7");

  // A sealed value cannot be moved to another member.
  base::Json moved = j;
  // The token's sealed text is put under e2ePin unchanged and the key file is still there, so a
  // seal that ignored the member would open it. The check leaves open what the read gives instead.
  moved["e2ePin"] = j["grants"]["1234567890"];
  writeText(moved.dump());
  EXPECT_NE(readPrefsRaw().E2EPin, "grant-token-7");
}

TEST_F(PrefsFile, PlainValuesOfAnOlderFileAreReadAndSealedAtTheNextWrite) {
  writeText(R"({"e2ePin":"111222","e2eKeys":{"h":"plain-key"},"grants":{"h":"tok"}})");
  prefs p = loadPrefs();
  EXPECT_EQ(p.E2EPin, "111222");
  EXPECT_EQ(p.E2EKeys.at("h"), "plain-key");
  // Sealing does not depend on touching the secret: a write of an unrelated flag is enough, since
  // the whole file is written anew.
  ASSERT_TRUE(setRailFolded(true));
  EXPECT_EQ(fileText().find("plain-key"), std::string::npos);
  EXPECT_EQ(loadPrefs().E2EKeys.at("h"), "plain-key");
  EXPECT_EQ(loadPrefs().Grants.at("h"), "tok");
}

TEST_F(PrefsFile, SealedValueWithoutItsKeyTravelsUnchanged) {
  ASSERT_TRUE(savePrefsField([](prefs& p) { p.E2EKeys["h"] = "k1"; }));
  const std::string sealed = fileJson()["e2eKeys"]["h"].get<std::string>();
  fs::remove(home_.config() / "qev-viewer-prefs.key");
  // A value that cannot be opened is handed out in its sealed form, so callers may meet such text
  // where they expect a key.
  EXPECT_EQ(readPrefsRaw().E2EKeys.at("h"), sealed);
  // A write neither drops it nor seals it twice.
  ASSERT_TRUE(savePrefsField([](prefs& p) { p.E2EKeys["g"] = "k2"; }));
  // The entry must stay byte for byte the same, so that it can be opened again if its key file
  // comes back. The new entry beside it is sealed and readable in the usual way.
  EXPECT_EQ(fileJson()["e2eKeys"]["h"].get<std::string>(), sealed);
  EXPECT_EQ(readPrefsRaw().E2EKeys.at("g"), "k2");
}

// A key file holds exactly 32 bytes, so the five bytes of "short" are no key. They are moved to
// .broken before a new key takes the name, as overwriting them could not be undone.
TEST_F(PrefsFile, KeyFileThatHoldsNoKeyIsKeptAsideAndReplaced) {
  const fs::path keyFile = home_.config() / "qev-viewer-prefs.key";
  writeText(R"({"e2eKeys":{"h":"vyrsec1:AAAA"}})");
  { std::ofstream(keyFile) << "short"; }
  ASSERT_TRUE(savePrefsField([](prefs& p) { p.E2EKeys["g"] = "new-key"; }));
  EXPECT_EQ(*base::readFile(fs::path(keyFile.string() + ".broken"), 64), "short");
  EXPECT_EQ(fs::file_size(keyFile), 32u);
  prefs p = readPrefsRaw();
  EXPECT_EQ(p.E2EKeys.at("g"), "new-key");
  EXPECT_EQ(p.E2EKeys.at("h"), "vyrsec1:AAAA");  // could not be opened: kept as it was
}

TEST_F(PrefsFile, LinkInPlaceOfTheFileIsNeitherReadNorReplaced) {
  const fs::path elsewhere = home_.root() / "other.json";
  { std::ofstream(elsewhere) << R"({"host":"planted"})"; }
  fs::create_symlink(elsewhere, file());
  EXPECT_EQ(loadPrefs().Host, "");
  // The write must fail instead of following the link or putting a plain file in its place; the
  // checks below look at the target, the link and the folder.
  auto st = savePrefsField([](prefs& p) { p.Host = "x"; });
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(*base::readFile(elsewhere, 1024), R"({"host":"planted"})");
  EXPECT_TRUE(fs::is_symlink(file()));
  // The refused write leaves no temporary file, no .broken copy and no key file behind.
  EXPECT_EQ(filesIn(home_.config()), (std::vector<std::string>{"qev-viewer-prefs.json"}));
}

TEST_F(PrefsFile, ReplaceLeavesNoTemporaryFile) {
  ASSERT_TRUE(replacePrefsFile(R"({"host":"a"})"));
  EXPECT_EQ(modeOf(file()), 0600u);
  EXPECT_EQ(filesIn(home_.config()), (std::vector<std::string>{"qev-viewer-prefs.json"}));
  fs::remove(file());
  // The one name left in the listing is this folder itself, so the failed replace has cleared away
  // its own temporary file.
  fs::create_directory(file());  // a folder in the way: the replace fails
  EXPECT_FALSE(replacePrefsFile("{}").has_value());
  EXPECT_EQ(filesIn(home_.config()), (std::vector<std::string>{"qev-viewer-prefs.json"}));
}

TEST_F(PrefsFile, WithoutConfigFolderFilesGoToAPrivateFolder) {
  home_.set("HOME", std::nullopt);
  home_.set("XDG_CONFIG_HOME", std::nullopt);
  // The user id is part of the name because the temporary folder may be shared: user 1000 gets
  // vyr-1000.
  const fs::path priv = home_.tmp() / fmt::format("vyr-{}", ::getuid());
  EXPECT_EQ(prefsPath(), priv / "qev-viewer-prefs.json");
  ASSERT_TRUE(savePrefsField([](prefs& p) { p.E2EPin = "k"; }));
  EXPECT_EQ(modeOf(priv), 0700u);
  EXPECT_EQ(modeOf(priv / "qev-viewer-prefs.json"), 0600u);
  EXPECT_EQ(loadPrefs().E2EPin, "k");

  // A folder of that name that others may enter is not used.
  fs::remove_all(priv);
  fs::create_directory(priv);
  // Set by a separate call because the umask would trim the mode given at creation.
  fs::permissions(priv, fs::perms::all);
  EXPECT_FALSE(savePrefsField([](prefs& p) { p.E2EPin = "k"; }).has_value());
  EXPECT_FALSE(fs::exists(priv / "qev-viewer-prefs.json"));
  fs::remove_all(priv);
  // A link under that name is refused too, even though it leads to an existing folder.
  fs::create_directory_symlink(home_.root(), priv);
  EXPECT_FALSE(ensureViewerConfigDir().has_value());
}

// The write makes the folder itself, so no caller has to prepare it first. The mode is checked on
// the config folder, not on its parent.
TEST_F(PrefsFile, MissingConfigFolderIsMadePrivate) {
  const fs::path cfg = home_.root() / "fresh/config";
  home_.set("XDG_CONFIG_HOME", cfg);
  ASSERT_TRUE(setRailFolded(true));
  EXPECT_EQ(modeOf(cfg), 0700u);
  EXPECT_TRUE(loadPrefs().RailFolded);
}

using ProcessWide = PrefsHome;

TEST_F(ProcessWide, UIScale) {
  struct Case {
    const char* json;
    double effective;
    bool automatic;
  };
  // Zero or a missing member means automatic. Other values are held between 1 and 1.6, so 0.5
  // gives 1 and 2 gives 1.6; the 0.5 case still counts as chosen by the user, although its effect
  // equals the automatic one.
  const Case cases[] = {
      {"{}", 1, true},
      {R"({"uiScale":0})", 1, true},
      {R"({"uiScale":0.5})", 1, false},
      {R"({"uiScale":2})", 1.6, false},
      {R"({"uiScale":1.3})", 1.3, false},
  };
  for (const auto& c : cases) {
    writeText(c.json);
    // Without this, each case after the first would get the cached scale of the one before.
    prefstest::forgetProcessState();
    EXPECT_DOUBLE_EQ(currentUIScale(), c.effective) << c.json;
    EXPECT_EQ(uiScaleAuto(), c.automatic) << c.json;
  }
  // Read once: a change of the file behind our back is not seen.
  writeText(R"({"uiScale":1.45})");
  EXPECT_DOUBLE_EQ(currentUIScale(), 1.3);
  ASSERT_TRUE(setUIScale(1.15));
  EXPECT_DOUBLE_EQ(currentUIScale(), 1.15);
  EXPECT_FALSE(uiScaleAuto());
  EXPECT_DOUBLE_EQ(readPrefsRaw().UIScale, 1.15);
  // Zero goes back to automatic, and as an empty value the member disappears from the file.
  ASSERT_TRUE(setUIScale(0));
  EXPECT_TRUE(uiScaleAuto());
  EXPECT_FALSE(fileJson().contains("uiScale"));
}

TEST_F(ProcessWide, Language) {
  writeText(R"({"lang":"de"})");
  // A language the viewer does not offer falls back to English.
  EXPECT_EQ(currentLang(), "en");
  writeText(R"({"lang":"sv"})");
  prefstest::forgetProcessState();
  EXPECT_EQ(currentLang(), "sv");
  EXPECT_EQ(uitext::Current(), "sv");
  // An unknown code is no error: the call succeeds and stores "en", not "xx".
  ASSERT_TRUE(setLang("xx"));
  EXPECT_EQ(currentLang(), "en");
  EXPECT_EQ(uitext::Current(), "en");
  EXPECT_EQ(readPrefsRaw().Lang, "en");
  ASSERT_TRUE(setLang("da"));
  EXPECT_EQ(currentLang(), "da");
  EXPECT_EQ(readPrefsRaw().Lang, "da");
  // The language of uitext belongs to the process, so it is put back for the tests that follow.
  uitext::Set("en");
}

TEST_F(ProcessWide, MenuDocks) {
  // Menus are numbered 0 to 4: screen, files, tunnel, chat, drive. A number outside that range is
  // ignored, yet reported as success.
  ASSERT_TRUE(setMenuDock(5, dockBar));
  ASSERT_TRUE(setMenuDock(-1, dockBar));
  EXPECT_FALSE(fs::exists(file()));  // nothing written
  ASSERT_TRUE(setMenuDock(1, 0));
  ASSERT_TRUE(setMenuDock(0, dockSide));
  ASSERT_TRUE(setMenuDock(3, dockBar));
  // An unknown mode such as 7 is stored as "auto".
  ASSERT_TRUE(setMenuDock(4, 7));
  EXPECT_EQ(readPrefsRaw().MenuDocks,
            (textMap{{"files", "auto"}, {"screen", "side"}, {"chat", "bar"}, {"drive", "auto"}}));
  EXPECT_EQ(currentMenuDocks(), (std::array<dockMode, 5>{dockSide, dockAuto, dockAuto, dockBar, dockAuto}));
  // The docks are read from the file at each call, so no reset is needed here. Since menuDocks is
  // present, the old menuDock "bar" has no effect, and the unknown word "sideways" counts as auto.
  writeText(R"({"menuDock":"bar","menuDocks":{"tunnel":"side","files":"sideways"}})");
  EXPECT_EQ(currentMenuDocks(), (std::array<dockMode, 5>{dockAuto, dockAuto, dockSide, dockAuto, dockAuto}));
}

TEST_F(ProcessWide, QuietLogSwitch) {
  ApplyQuietLogPref();  // no file: off
  EXPECT_FALSE(dbg::quietLog().enabled());
  ASSERT_TRUE(setQuietLog(true));
  EXPECT_TRUE(dbg::quietLog().enabled());
  EXPECT_TRUE(readPrefsRaw().QuietLog);
  // Switches the log off without touching the preference, as a new process would find it;
  // ApplyQuietLogPref() must then bring the stored value back.
  dbg::SetQuiet(false);
  ApplyQuietLogPref();  // at the next start
  EXPECT_TRUE(dbg::quietLog().enabled());
  ASSERT_TRUE(setQuietLog(false));
  EXPECT_FALSE(dbg::quietLog().enabled());
  EXPECT_FALSE(fileJson().contains("quietLog"));
}

TEST_F(ProcessWide, HostNicknames) {
  writeText(R"({"book":[{"addr":"Office-PC:9150","name":"Front desk"},{"addr":"srv","name":"SRV"},
                        {"addr":"10.0.0.9","name":""},{"addr":"office-pc","name":"Later wins"}]})");
  // Addresses are compared without outer spaces, letter case and port, so "Office-PC:9150" and
  // "office-pc" are one host, and the later book entry decides.
  EXPECT_EQ(hostNickname(" OFFICE-pc "), "Later wins");
  EXPECT_EQ(hostNickname("srv"), "");  // name equals the address but for case
  EXPECT_EQ(hostNickname("10.0.0.9"), "");
  // Cached: a change behind our back is not seen until a write drops it.
  writeText(R"({"book":[{"addr":"srv","name":"Build server"}]})");
  EXPECT_EQ(hostNickname("srv"), "");
  // A write of any setting drops the nickname cache, even one that has nothing to do with the
  // book.
  ASSERT_TRUE(setRailFolded(true));
  EXPECT_EQ(hostNickname("srv:22"), "Build server");
  // Brackets and port are taken off an IPv6 address without cutting at the colons inside it.
  EXPECT_EQ(addrKey(" [FE80::1]:80 "), "fe80::1");
  EXPECT_EQ(addrKey("Host.Example"), "host.example");
}

TEST_F(ProcessWide, GrantTokens) {
  // Spaces are removed both on saving and on lookup, so an ID finds its token however its digits
  // are grouped.
  ASSERT_TRUE(saveGrantToken(" 123 456 7890 ", "tok-1"));
  ASSERT_TRUE(saveGrantToken("10.0.0.5", ""));  // ignored
  prefs p = readPrefsRaw();
  EXPECT_EQ(p.Grants, (textMap{{"1234567890", "tok-1"}}));
  EXPECT_EQ(grantTokenFor(p, "1234567890"), "tok-1");
  EXPECT_EQ(grantTokenFor(p, "123 4567 890"), "tok-1");
  EXPECT_EQ(grantTokenFor(p, "10.0.0.5"), "");
}

using SessionCopy = PrefsHome;

// A session holds its copy for a long time, while other writers change the file. Writing the copy
// back whole would undo their changes, so the save must take just the session's own fields from
// it.
TEST_F(SessionCopy, SavingAnOldCopyKeepsWhatSingleWritersChanged) {
  prefs copy = loadPrefs();  // taken before the Home changed anything
  ASSERT_TRUE(setLang("sv"));
  ASSERT_TRUE(setUIScale(1.45));
  ASSERT_TRUE(setQuietLog(true));
  ASSERT_TRUE(setRailFolded(true));
  ASSERT_TRUE(setMenuDock(2, dockSide));
  ASSERT_TRUE(saveGrantToken("h", "t"));
  ASSERT_TRUE(savePrefsField([](prefs& p) {
    p.E2EKeys["h"] = "k";
    p.E2EPin = "pin";
    p.Book.push_back({.Addr = "h", .Name = "H"});
    p.Nicks["h"] = "nick";
    p.Relay = "wss://relay.invalid/relay";
  }));
  copy.Host = "h";
  copy.Port = 9155;
  copy.ShowHidden = true;
  copy.RemotePaths["h"] = "/data";
  ASSERT_TRUE(saveSessionPrefs(copy));

  prefs p = readPrefsRaw();
  EXPECT_EQ(p.Lang, "sv");
  EXPECT_DOUBLE_EQ(p.UIScale, 1.45);
  EXPECT_TRUE(p.QuietLog);
  EXPECT_TRUE(p.RailFolded);
  EXPECT_EQ(p.MenuDocks, (textMap{{"tunnel", "side"}}));
  EXPECT_EQ(p.Grants, (textMap{{"h", "t"}}));
  EXPECT_EQ(p.E2EKeys, (textMap{{"h", "k"}}));
  EXPECT_EQ(p.E2EPin, "pin");
  ASSERT_EQ(p.Book.size(), 1u);
  EXPECT_EQ(p.Nicks, (textMap{{"h", "nick"}}));
  EXPECT_EQ(p.Relay, "wss://relay.invalid/relay");
  // The session's own fields come from the copy, defaults included.
  EXPECT_EQ(p.Host, "h");
  EXPECT_EQ(p.Port, 9155);
  EXPECT_TRUE(p.ShowHidden);
  // loadPrefs() put true into the copy although no file existed, and the save stores that default
  // like a chosen value.
  EXPECT_TRUE(p.Dark);
  EXPECT_TRUE(p.LocalSortAsc);
  EXPECT_EQ(p.RemotePaths, (textMap{{"h", "/data"}}));
  uitext::Set("en");
}

TEST_F(SessionCopy, TheLaterOfTwoSessionsDecidesTheirOwnFields) {
  prefs a = loadPrefs(), b = loadPrefs();
  a.ShowHidden = true;
  a.LocalSortKey = 2;
  a.RemotePaths["x"] = "/a";
  a.LocalCols = {100, 100, 100};
  b.ShowHidden = false;
  b.LocalSortKey = 3;
  b.RemoteSortAsc = false;
  b.RemotePaths["y"] = "/b";
  ASSERT_TRUE(saveSessionPrefs(a));
  ASSERT_TRUE(saveSessionPrefs(b));
  prefs p = loadPrefs();
  EXPECT_FALSE(p.ShowHidden);
  EXPECT_EQ(p.LocalSortKey, 3);
  EXPECT_FALSE(p.RemoteSortAsc);
  // Fields are replaced whole, not merged: path "x" from the first session is gone, and its column
  // widths give way to the second session's empty list.
  EXPECT_EQ(p.RemotePaths, (textMap{{"y", "/b"}}));
  EXPECT_TRUE(p.LocalCols.empty());
}

using Concurrency = PrefsHome;

// Many threads write one setting each, while others read: every write
// stands at the end, and no reader ever sees a half-written file.
TEST_F(Concurrency, SingleSettingWritersLoseNothing) {
  // Each write uses its own key, so 8 threads with 20 writes must leave 160 nicknames. Two writers
  // that read the same old file would lose one, and the count would fall short.
  constexpr int kThreads = 8, kEach = 20;
  std::atomic<bool> stop{false};
  std::atomic<int> badReads{0};
  std::thread reader([&] {
    while (!stop.load()) {
      std::string t = fileText();
      // Empty text is let through because the file does not exist until the first write is done.
      if (!t.empty() && !base::parseJson(t)) badReads++;
      (void)loadPrefs();
      (void)currentUIScale();
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string key = fmt::format("host-{}-{}", t, i);
        EXPECT_TRUE(savePrefsField([&](prefs& p) { p.Nicks[key] = "n"; }));
        // Runs at i = 0, 5, 10 and 15. Threads 0 to 7 reach menus 0, 1, 2, 3, 4, 0, 1, 2, so all
        // five are set, some by two threads at once.
        if (i % 5 == 0) {
          EXPECT_TRUE(setMenuDock(t % 5, dockBar));
        }
      }
    });
  }
  for (auto& w : writers) w.join();
  // Set after the writers are joined, so that reading goes on during all of the writing.
  stop = true;
  reader.join();
  EXPECT_EQ(badReads.load(), 0);
  EXPECT_EQ(readPrefsRaw().Nicks.size(), std::size_t(kThreads * kEach));
  EXPECT_EQ(currentMenuDocks(), (std::array<dockMode, 5>{dockBar, dockBar, dockBar, dockBar, dockBar}));
  // Neither a temporary file nor a .broken copy may remain; the latter would mean that a writer
  // had found a damaged file.
  EXPECT_EQ(filesIn(home_.config()), (std::vector<std::string>{"qev-viewer-prefs.json"}));
}

}  // namespace
}  // namespace viewerapp
