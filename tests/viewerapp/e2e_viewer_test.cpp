#include "base/json.hpp"
#include "viewerapp/session/e2e_viewer.hpp"

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/strings.hpp"
#include "tests/viewerapp/prefs_home.hpp"
#include "viewerapp/session/data_protect.hpp"
#include "viewerapp/session/model.hpp"

namespace viewerapp {
namespace {

using prefstest::PrefsHome;

TEST(KeyNames, NameLookupAndForget) {
  EXPECT_EQ(e2eKeyName(" 123 456 7890 "), "1234567890");
  EXPECT_EQ(e2eKeyName(" Office-PC "), "Office-PC");  // an address is kept as typed
  EXPECT_EQ(e2eKeyName("12345 678901"), "12345 678901");  // eleven digits: no ID

  const e2eKeyMap keys = {
      {"10.0.0.5", "addr-key"}, {"1234567890", "id-key"}, {"55 555 55555", "odd-key"}, {"host", ""}};
  struct Case {
    const char* host;
    const char* key;
  };
  const Case cases[] = {
      {"10.0.0.5", "addr-key"},      {"  10.0.0.5 ", "addr-key"}, {"123 456 7890", "id-key"},
      {"5555555555", "odd-key"},     {"5 5 5 5 5 5 5 5 5 5", "odd-key"},
      {"host", ""},                  {"10.0.0.6", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(lookupE2EKey(keys, c.host), c.key) << c.host;
  EXPECT_EQ(lookupE2EKey({}, "10.0.0.5"), "");

  e2eKeyMap m = {{"1234567890", "a"}, {"123 456 7890", "b"}, {" 1234567890", "c"}, {"other", "d"}};
  forgetE2EKey(m, "12345 67890");
  EXPECT_EQ(m, (e2eKeyMap{{"other", "d"}}));
  forgetE2EKey(m, " other ");
  EXPECT_TRUE(m.empty());
}

TEST(KeyShape, CountsCharacters) {
  EXPECT_EQ(keyShape("123456"), "6 digits");
  EXPECT_EQ(keyShape(randomE2EKey()), "19 characters");
  EXPECT_EQ(keyShape("\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87"), "4 characters");  // four Cyrillic letters
  EXPECT_EQ(keyShape("\xEF\xBC\x91\xEF\xBC\x92"), "2 characters");          // full-width digits are no digits
  EXPECT_EQ(keyShape("12\xFF"), "3 characters");                            // a stray byte is one character
}

// Four groups of four symbols of the alphabet, joined by "-".
bool keyShaped(const std::string& k) {
  if (k.size() != 19) return false;
  for (std::size_t i = 0; i < k.size(); ++i) {
    if (i % 5 == 4) {
      if (k[i] != '-') return false;
    } else if (kKeyAlphabet.find(k[i]) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

TEST(RandomKey, ShapeAndSpread) {
  EXPECT_FALSE(keyShaped("ABCD-EFGH-JKMN-PQR0"));
  EXPECT_FALSE(keyShaped("ABCDEEFGH-JKMN-PQRS"));
  std::set<std::string> seen;
  std::map<char, int> counts;
  constexpr int kKeys = 2000;
  for (int i = 0; i < kKeys; ++i) {
    std::string k = randomE2EKey();
    ASSERT_TRUE(keyShaped(k)) << k;
    seen.insert(k);
    for (char c : k)
      if (c != '-') counts[c]++;
  }
  EXPECT_EQ(seen.size(), std::size_t(kKeys));
  // Every symbol turns up. Folding bytes 240 to 255 in would give the first
  // 16 symbols 9 chances in 256 instead of 8 in 240: about 18000 of the
  // 32000 symbols instead of 17067 (the spread is about 90).
  ASSERT_EQ(counts.size(), 30u);
  int first16 = 0;
  for (std::size_t i = 0; i < 16; ++i) first16 += counts[kKeyAlphabet[i]];
  EXPECT_GT(first16, 17067 - 450);
  EXPECT_LT(first16, 17067 + 450);
}

TEST(BuiltinKey, IsSixDigits) {
  const std::string_view k = builtinE2EKey();
  EXPECT_EQ(k.size(), 6u);
  EXPECT_EQ(k.find_first_not_of("0123456789"), std::string_view::npos);
}

using KeyStore = PrefsHome;

TEST_F(KeyStore, NothingSetUsesTheBuiltinKey) {
  EXPECT_TRUE(e2eKeys()->keys.empty());
  EXPECT_EQ(e2eKeyForHost("10.0.0.5:9150"), builtinE2EKey());
  EXPECT_FALSE(e2eHostHasOwnKey("10.0.0.5"));
  EXPECT_EQ(keyOriginFor("10.0.0.5"),
            "using the BUILT-IN public key, because neither this machine nor your default has one set. A host that was "
            "given a key will refuse this.");
}

TEST_F(KeyStore, IdTypedWithBlanksIsStoredAsTenDigits) {
  auto saved = saveE2EKeyForHost("123 456 7890", "k-for-id");
  ASSERT_TRUE(saved.written);
  EXPECT_EQ(saved.keys, (e2eKeyMap{{"1234567890", "k-for-id"}}));
  EXPECT_EQ(readPrefsRaw().E2EKeys, (textMap{{"1234567890", "k-for-id"}}));
  for (const char* t : {"  1234567890  ", "1234567890:9150", "123 456 7890", "ws://1234567890:9150"})
    EXPECT_EQ(e2eKeyForHost(t), "k-for-id") << t;
  EXPECT_TRUE(e2eHostHasOwnKey("1234567890:9150"));
  EXPECT_EQ(keyOriginFor("1234567890"), "using the key saved for 1234567890 (not the default) — 8 characters");

  // The next process reads it back from the file.
  testing::forgetE2EKeyStore();
  EXPECT_EQ(e2eKeyForHost("123 4567890"), "k-for-id");
}

TEST_F(KeyStore, HandEditedIdSpellingIsFoundOnlyByTheLookup) {
  writeText(R"({"e2ePin":"","e2eKeys":{"12 3456 7890":"edited"}})");
  EXPECT_EQ(e2eKeyForHost("1234567890"), "edited");
  EXPECT_FALSE(e2eHostHasOwnKey("1234567890"));
  EXPECT_EQ(keyOriginFor("1234567890").rfind("using the BUILT-IN public key", 0), 0u);
}

TEST_F(KeyStore, EmptyKeyRemovesEveryEntryOfTheHost) {
  writeText(R"({"e2eKeys":{"12 3456 7890":"a","1234567890":"b","other":"c"}})");
  ASSERT_TRUE(saveE2EKeyForHost("123 456 7890", "").written);
  EXPECT_EQ(readPrefsRaw().E2EKeys, (textMap{{"other", "c"}}));
  EXPECT_EQ(e2eKeyForHost("1234567890"), builtinE2EKey());
  ASSERT_TRUE(saveE2EKeyForHost("", "my-default").written);
  EXPECT_EQ(e2eKeyForHost("1234567890"), "my-default");
  EXPECT_EQ(keyOriginFor("1234567890"),
            "using YOUR DEFAULT key, because nothing is saved for 1234567890 — 10 characters. If this machine has its "
            "own key, save it against the address.");
}

TEST_F(KeyStore, AHostIsOneHostInAnyLetterCase) {
  writeText(R"({"e2eKeys":{"Office-PC":"office-key","other":"c"}})");
  for (const char* t : {"Office-PC", "office-pc", "OFFICE-PC:9150", "ws://office-PC"}) {
    EXPECT_EQ(e2eKeyForHost(t), "office-key") << t;
    EXPECT_TRUE(e2eHostHasOwnKey(t)) << t;
  }
  // A save under another spelling replaces the host's key; a clear removes it.
  ASSERT_TRUE(saveE2EKeyForHost("office-pc", "newer").written);
  EXPECT_EQ(readPrefsRaw().E2EKeys, (textMap{{"office-pc", "newer"}, {"other", "c"}}));
  ASSERT_TRUE(saveE2EKeyForHost("OFFICE-PC", "").written);
  EXPECT_EQ(readPrefsRaw().E2EKeys, (textMap{{"other", "c"}}));
  EXPECT_FALSE(e2eHostHasOwnKey("office-pc"));
}

TEST_F(KeyStore, EmptyTargetChangesOnlyTheDefaultKey) {
  ASSERT_TRUE(saveE2EKeyForHost("srv", "srv-key").written);
  auto saved = saveE2EKeyForHost("  ", "new-default");
  ASSERT_TRUE(saved.written);
  EXPECT_EQ(saved.pin, "new-default");
  prefs p = readPrefsRaw();
  EXPECT_EQ(p.E2EPin, "new-default");
  EXPECT_EQ(p.E2EKeys, (textMap{{"srv", "srv-key"}}));
  EXPECT_EQ(e2eKeyForHost("srv:9150"), "srv-key");
  EXPECT_EQ(e2eKeyForHost("elsewhere"), "new-default");
  ASSERT_TRUE(saveE2EKeyForHost("", "").written);  // clears the default
  EXPECT_EQ(e2eKeyForHost("elsewhere"), builtinE2EKey());
  EXPECT_EQ(readPrefsRaw().E2EPin, "");
  EXPECT_TRUE(fileJson().contains("e2ePin"));  // written also when empty
}

TEST_F(KeyStore, BuiltinKeyFromAConnectRequestNeverReplacesASetKey) {
  const std::string builtin(builtinE2EKey());
  EXPECT_FALSE(setE2EKeyForHost("srv", "").has_value());
  ASSERT_TRUE(saveE2EKeyForHost("srv", "own").written);
  EXPECT_FALSE(setE2EKeyForHost("srv:9150", builtin).has_value());
  EXPECT_EQ(e2eKeyForHost("srv"), "own");

  ASSERT_TRUE(saveE2EKeyForHost("", "dflt").written);
  EXPECT_FALSE(setE2EKeyForHost("other", builtin).has_value());
  EXPECT_FALSE(readPrefsRaw().E2EKeys.contains("other"));

  ASSERT_TRUE(saveE2EKeyForHost("", "").written);
  auto stored = setE2EKeyForHost("other", builtin);  // nothing set: stored
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(readPrefsRaw().E2EKeys.at("other"), builtin);

  auto replaced = setE2EKeyForHost("srv", "fresh");  // any other key is stored
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(e2eKeyForHost("srv"), "fresh");
}

TEST_F(KeyStore, FailedWriteIsReportedButTheKeyIsUsed) {
  namespace fs = std::filesystem;
  fs::create_directory(file());  // nothing can replace a folder
  auto saved = saveE2EKeyForHost("srv", "unsaved");
  EXPECT_FALSE(saved.written.has_value());
  EXPECT_EQ(e2eKeyForHost("srv"), "unsaved");
  auto viaSet = setE2EKeyForHost("other", "also-unsaved");
  ASSERT_TRUE(viaSet.has_value());
  EXPECT_FALSE(viaSet->written.has_value());
}

// Keys and tokens whose sealing key is gone are kept in the file but never
// used: the session falls back to the default key or the built-in one and
// sends no token, instead of sending the sealed text itself.
TEST_F(KeyStore, AValueThatCannotBeOpenedIsNeverUsed) {
  ASSERT_TRUE(saveE2EKeyForHost("srv", "srv-key").written);
  ASSERT_TRUE(saveGrantToken("srv", "grant-token"));
  const std::string sealed = [&] {
    auto j = fileJson();
    return j.is_object() ? j["e2eKeys"]["srv"].get<std::string>() : std::string();
  }();
  ASSERT_TRUE(base::startsWith(sealed, kSealedPrefix)) << sealed;
  std::filesystem::remove(protectKeyPath(file().parent_path()));
  testing::forgetE2EKeyStore();

  EXPECT_EQ(e2eKeyForHost("srv"), builtinE2EKey());
  EXPECT_FALSE(e2eHostHasOwnKey("srv"));
  // Saved but unreadable is not "none set": the user is told to enter it again.
  EXPECT_TRUE(e2eKeyUnreadable("srv"));
  EXPECT_TRUE(e2eKeyUnreadable("SRV:9150"));
  EXPECT_FALSE(e2eKeyUnreadable("other"));
  EXPECT_EQ(keyOriginFor("srv"),
            "the key saved for srv could not be read (what unlocks the saved keys on this computer is gone or was "
            "replaced) — enter it again and save it. Until then the built-in public key is used, which a host with "
            "its own key refuses.");
  EXPECT_EQ(grantTokenFor(loadPrefs(), "srv"), "");
  appOptions o;
  o.listLocalFolder = false;
  auto app = newApp("srv", 9150, "dev", true, std::move(o));
  EXPECT_EQ(app->grantToken(), "");
  EXPECT_EQ(app->viewerInfo().Token, "");
  // Another write keeps the unopened value as it was: nothing is lost.
  ASSERT_TRUE(saveE2EKeyForHost("other", "other-key").written);
  EXPECT_EQ(fileJson()["e2eKeys"]["srv"].get<std::string>(), sealed);
  EXPECT_EQ(e2eKeyForHost("other"), "other-key");
  EXPECT_TRUE(e2eKeyUnreadable("srv"));
  // Entered again, it is the host's key once more.
  ASSERT_TRUE(saveE2EKeyForHost("srv", "srv-key").written);
  EXPECT_FALSE(e2eKeyUnreadable("srv"));
  EXPECT_TRUE(base::startsWith(keyOriginFor("srv"), "using the key saved for srv")) << keyOriginFor("srv");
  ASSERT_TRUE(saveE2EKeyForHost("srv", "").written);
  // A key that looks sealed could never be read back: it is refused.
  auto odd = saveE2EKeyForHost("srv", std::string(kSealedPrefix) + "abc");
  EXPECT_FALSE(odd.written);
  EXPECT_EQ(e2eKeyForHost("srv"), builtinE2EKey());
}

// A default key that cannot be read is said to be so for every host
// without a key of its own; a host with a readable key of its own is not
// concerned.
TEST_F(KeyStore, AnUnreadableDefaultKeyIsToldApartFromNone) {
  ASSERT_TRUE(saveE2EKeyForHost("", "my-default").written);
  ASSERT_TRUE(saveE2EKeyForHost("own", "own-key").written);
  std::filesystem::remove(protectKeyPath(file().parent_path()));
  testing::forgetE2EKeyStore();
  EXPECT_EQ(e2eKeyForHost("10.0.0.5"), builtinE2EKey());
  EXPECT_TRUE(e2eKeyUnreadable("10.0.0.5"));
  EXPECT_TRUE(base::startsWith(keyOriginFor("10.0.0.5"), "your default key could not be read"))
      << keyOriginFor("10.0.0.5");
  // The key of "own" is sealed too, so it cannot be read either.
  EXPECT_TRUE(e2eKeyUnreadable("own"));
  ASSERT_TRUE(saveE2EKeyForHost("own", "own-key").written);
  EXPECT_FALSE(e2eKeyUnreadable("own"));
  EXPECT_TRUE(e2eKeyUnreadable("10.0.0.5"));
  ASSERT_TRUE(saveE2EKeyForHost("", "new-default").written);
  EXPECT_FALSE(e2eKeyUnreadable("10.0.0.5"));
  EXPECT_TRUE(base::startsWith(keyOriginFor("10.0.0.5"), "using YOUR DEFAULT key")) << keyOriginFor("10.0.0.5");
}

// A key that came with a connect request and could not be written is said
// in the session's log; the session still uses it.
TEST_F(KeyStore, AConnectKeyThatCannotBeSavedIsSaidInTheSessionLog) {
  appOptions o;
  o.listLocalFolder = false;
  auto app = newApp("srv", 9150, "dev", true, std::move(o));
  app->rememberConnectKey("srv", "saved-key");
  EXPECT_TRUE(app->logSnapshot().empty());
  {
    std::lock_guard lk(app->mu);
    EXPECT_EQ(app->prefs.E2EKeys.at("srv"), "saved-key");
  }
  namespace fs = std::filesystem;
  fs::remove(file());
  fs::create_directory(file());  // nothing can replace a folder
  app->rememberConnectKey("srv", "unsaved-key");
  auto log = app->logSnapshot();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(base::startsWith(log[0], "the end-to-end key was not saved (")) << log[0];
  EXPECT_TRUE(base::endsWith(log[0], ") — it is used until VYR closes")) << log[0];
  EXPECT_EQ(log[0].find("unsaved-key"), std::string::npos);  // the key itself is never logged
  EXPECT_EQ(e2eKeyForHost("srv"), "unsaved-key");
}

TEST_F(KeyStore, PublishedStoreIsReplacedWhole) {
  auto before = e2eKeys();
  e2eKeyMap m = {{"a", "1"}};
  publishE2EKeys(m, "d");
  m["b"] = "2";  // the store holds its own copy
  auto after = e2eKeys();
  EXPECT_NE(before, after);
  EXPECT_EQ(after->keys, (e2eKeyMap{{"a", "1"}}));
  EXPECT_EQ(after->def, "d");
  EXPECT_TRUE(before->keys.empty());  // a reader's store never changes
}

// Writers save keys for many hosts while readers look keys up: every save
// stands in the file and in the final store.
TEST_F(KeyStore, ConcurrentSavesLoseNothing) {
  constexpr int kThreads = 6, kEach = 12;
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        std::string k = e2eKeyForHost("host-0-0");
        EXPECT_TRUE(k == builtinE2EKey() || k == "key-0-0");
        (void)e2eHostHasOwnKey("host-1-1");
        (void)keyOriginFor("host-2-2");
      }
    });
  }
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        auto s = saveE2EKeyForHost(fmt::format("host-{}-{}", t, i), fmt::format("key-{}-{}", t, i));
        EXPECT_TRUE(s.written);
        if (i % 4 == 0) {
          EXPECT_TRUE(savePrefsField([](prefs& p) { p.WinW++; }));
        }
      }
    });
  }
  for (auto& w : writers) w.join();
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(readPrefsRaw().E2EKeys.size(), std::size_t(kThreads * kEach));
  EXPECT_EQ(e2eKeys()->keys.size(), std::size_t(kThreads * kEach));
  EXPECT_EQ(readPrefsRaw().WinW, kThreads * 3);
  EXPECT_EQ(e2eKeyForHost("host-5-11"), "key-5-11");
}

}  // namespace
}  // namespace viewerapp
