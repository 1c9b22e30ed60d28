// How the viewer reads one control message: what each kind keeps of it,
// what is refused unread and why, the kind found in any member order of a
// small message but only near the start of a big one, and every other
// member, "id" among them, wherever the message holds it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/wire/list_text.hpp"
#include "viewerapp/files/dirlist.hpp"
#include "viewerapp/session/ctrl_read.hpp"
#include "wire/msg.hpp"

namespace {

using viewerapp::kBigCtrlBytes;

using wiretest::repeated;

TEST(CtrlRead, EachKindKeepsWhatItUsesAndBigOnesOfLittleKindsAreRefused) {
  const std::string pad(kBigCtrlBytes, 'p');
  const std::string junk = repeated("{}", kBigCtrlBytes);  // twice the size that is refused
  struct Case {
    const char* what;
    std::string json;
    const char* error;  // empty: read
    std::function<void(const wire::Msg&)> check;
  };
  const std::vector<Case> cases = {
      {"a chat keeps its name, text, time and origin, not what it does not use",
       R"({"kind":"chat","name":"ann","text":"hi","ts":5,"fromHost":true,"data":"QUJD","path":"/x","id":9})", "",
       [](const wire::Msg& m) {
         EXPECT_EQ(m.Name, "ann");
         EXPECT_EQ(m.Text, "hi");
         EXPECT_EQ(m.Ts, 5);
         EXPECT_TRUE(m.FromHost);
         EXPECT_EQ(m.Data, "");
         EXPECT_EQ(m.Path, "");
         EXPECT_EQ(m.ID, 0);
       }},
      {"the kind last in a small message", R"({"text":"hi","junk":[{},[]],"kind":"note"})", "",
       [](const wire::Msg& m) {
         EXPECT_EQ(m.Kind, "note");
         EXPECT_EQ(m.Text, "hi");
       }},
      {"an unknown kind keeps only its kind", R"({"kind":"no-such-kind","text":"hi","state":"accepted"})", "",
       [](const wire::Msg& m) {
         EXPECT_EQ(m.Kind, "no-such-kind");
         EXPECT_EQ(m.Text, "");
         EXPECT_EQ(m.State, "");
       }},
      {"no kind at all", R"({"text":"hi"})", "", [](const wire::Msg& m) { EXPECT_EQ(m.Kind, ""); }},
      {"a member it does not use, of the wrong type", R"({"kind":"chat","codecs":"h264"})",
       "wire: decode: json: codecs: expected an array, got a string", nullptr},
      {"two kinds", R"({"Kind":"chat","kind":"note","text":"x"})", "it names two kinds (\"chat\" first, \"note\" in the end)",
       nullptr},
      {"a big chat holding empty objects", R"({"kind":"chat","text":"hi","junk":[)" + junk + "]}",
       "that kind carries at most 65535 bytes", nullptr},
      {"a big chat whose own text is long", R"({"kind":"chat","text":")" + pad + R"("})",
       "that kind carries at most 65535 bytes", nullptr},
      {"a big message of an unknown kind", R"({"kind":"no-such-kind","junk":[)" + junk + "]}",
       "that kind carries at most 65535 bytes", nullptr},
      {"a big message whose kind comes after its first 4 KiB",
       R"({"junk":")" + std::string(5000, 'j') + R"(","kind":"clipboard","text":")" + pad + R"("})",
       "it names no kind in its first 4096 bytes", nullptr},
      {"a big clipboard keeps its text, and not the rest",
       R"({"kind":"clipboard","junk":[)" + junk + R"(],"text":"copied","data":")" + pad + R"("})", "",
       [](const wire::Msg& m) {
         EXPECT_EQ(m.Text, "copied");
         EXPECT_EQ(m.Data, "");
       }},
      {"an answer of a file-system call with as many items as an answer may hold (more than a pane keeps)",
       R"({"kind":"fsx-r","id":3,"entries":[)" + repeated("{}", viewerapp::kMaxFolderEntries) + "]}", "",
       [](const wire::Msg& m) {
         EXPECT_EQ(m.ID, 3);
         EXPECT_EQ(m.Entries.size(), viewerapp::kMaxFolderEntries);
       }},
      {"an answer of a file-system call with one item more: refused whole, not cut",
       R"({"kind":"fsx-r","id":3,"entries":[)" + repeated("{}", viewerapp::kMaxFolderEntries + 1) + "]}",
       "wire: decode: json: entries: more than 500000 elements", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto m = viewerapp::readCtrl(c.json);
    if (*c.error) {
      ASSERT_FALSE(m);
      EXPECT_EQ(m.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(m) << m.error().message();
    if (c.check) c.check(m->msg);
  }
}

// Messages as a host writes them (the encoder puts "data" and "entries"
// before "id"): a big answer keeps its id and what its call reads; one of
// a folder over what an answer may hold is refused, and the reading still
// finds the id of the call it answers, past the list it passes over.
TEST(CtrlRead, AMessageAsAHostWritesItIsReadWholeWhateverItsSize) {
  wire::Msg read = {};
  read.Kind = "fsx-r";
  read.ID = 41;
  read.N = 300'000;
  read.Data = std::string(400'000, 'Q');
  read.Text = "not kept";
  wire::Msg dir = {};
  dir.Kind = "fsx-r";
  dir.ID = 42;
  for (std::size_t i = 0; i < viewerapp::kMaxFolderEntries; ++i) dir.Entries.push_back({"f", false, 1, 0, 0, 0, false});
  wire::Msg listing = {};
  listing.Kind = "fs-listing";
  listing.ID = 43;
  listing.Path = "/srv/big";
  listing.Parent = "/srv";
  for (int i = 0; i < 5000; ++i) listing.Entries.push_back({"n" + std::to_string(i), false, i, 0, 0, 0, false});
  for (const wire::Msg* m : {&read, &dir, &listing}) {
    auto json = wire::encode(*m);
    ASSERT_TRUE(json);
    ASSERT_GE(json->size(), kBigCtrlBytes);
    ASSERT_GT(json->find("\"id\":"), json->find(m->Entries.empty() ? "\"data\":" : "\"entries\":"))
        << "the encoder no longer writes the id last";
    SCOPED_TRACE(m->Kind + " " + std::to_string(m->ID));
    auto k = viewerapp::readCtrl(*json);
    ASSERT_TRUE(k) << k.error().message();
    EXPECT_EQ(k->msg.ID, m->ID);
    EXPECT_EQ(k->msg.Data, m->Data);
    EXPECT_EQ(k->msg.N, m->N);
    EXPECT_EQ(k->msg.Entries.size(), m->Entries.size());
    EXPECT_EQ(k->msg.Path, m->Path);
    EXPECT_EQ(k->msg.Text, "");
  }
  dir.Entries.push_back({"one more", false, 1, 0, 0, 0, false});
  auto json = wire::encode(dir);
  ASSERT_TRUE(json);
  wire::Msg partial;
  auto k = viewerapp::readCtrl(*json, {}, nullptr, &partial);
  ASSERT_FALSE(k) << "a folder of more items than an answer may hold was taken";
  EXPECT_TRUE(wire::listOverCap(k.error())) << k.error().message();
  EXPECT_EQ(partial.Kind, "fsx-r");
  EXPECT_EQ(partial.ID, 42) << "the refusal cannot reach the call it answers";
  EXPECT_TRUE(partial.Entries.empty());
}

// The file channel's transfer messages are read the same way: what each
// kind uses, and none of them far beyond what it carries.
TEST(CtrlRead, TransferMessagesOfTheFileChannelKeepWhatTheyUse) {
  auto begin = viewerapp::readFileMeta(
      R"({"kind":"download-begin","id":4,"name":"a.txt","size":9,"offset":2,"mtime":7,"sum":"x","text":"t"})");
  ASSERT_TRUE(begin) << begin.error().message();
  EXPECT_EQ(begin->msg.ID, 4);
  EXPECT_EQ(begin->msg.Name, "a.txt");
  EXPECT_EQ(begin->msg.Size, 9);
  EXPECT_EQ(begin->msg.Offset, 2);
  EXPECT_EQ(begin->msg.Mtime, 7);
  EXPECT_EQ(begin->msg.Sum, "");
  EXPECT_EQ(begin->msg.Text, "");
  auto end = viewerapp::readFileMeta(R"({"kind":"download-end","id":4,"size":9,"sum":"abc","name":"a.txt"})");
  ASSERT_TRUE(end) << end.error().message();
  EXPECT_EQ(end->msg.Sum, "abc");
  EXPECT_EQ(end->msg.Name, "");
  auto big = viewerapp::readFileMeta(R"({"kind":"download-end","sum":")" + std::string(kBigCtrlBytes, 's') + R"("})");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(), "that kind carries at most 65535 bytes");
}

// The kind a big message names is looked for near its start only: the look
// costs the same whatever follows.
TEST(CtrlRead, TheKindOfABigMessageIsLookedForNearItsStart) {
  const std::string tail(kBigCtrlBytes, 't');
  struct Case {
    std::string json;
    const char* kind;
  } cases[] = {
      {R"({"kind":"fs-listing","text":")" + tail + R"("})", "fs-listing"},
      {R"({"id":7,"KIND":"fsx-r","text":")" + tail + R"("})", "fsx-r"},
      {R"({"text":")" + tail + R"(","kind":"chat"})", ""},
      {R"({"kind":)" + std::string(5000, ' ') + R"("chat","text":")" + tail + R"("})", ""},
      {R"({"kind":["chat"],"text":")" + tail + R"("})", ""},
      {R"(["kind","chat"])", ""},
      {R"({"kind":"chat","text":"small"})", "chat"},
      {R"({"text":"small","kind":"chat"})", "chat"},
  };
  for (const auto& c : cases) EXPECT_EQ(viewerapp::ctrlKindOf(c.json), c.kind) << c.json.substr(0, 60);
}

}  // namespace
