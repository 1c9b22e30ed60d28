// Files dropped from the desktop onto the remote picture, against the host
// double over a real loopback session: the host is asked for the folder
// under the point and the files land there; when it cannot name one (an
// error, an empty answer) they go to the open remote folder and the log
// says why.
#include "tests/panes/fixture.hpp"

namespace panestest {
namespace {

class DropOnScreen : public HostPanesTest {
 protected:
  AppPtr readyApp() {
    auto a = connectedApp();
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lk(a->mu);
      return a->files.remotePath == "/" && !a->files.remotePending;
    }));
    return a;
  }
  std::vector<wire::Msg> asked(const testkit::HostSessionPtr& s) {
    std::vector<wire::Msg> out;
    for (const auto& m : s->ctrlSeen())
      if (m.Kind == "fsx-droptarget") out.push_back(m);
    return out;
  }
};

TEST_F(DropOnScreen, FilesGoToTheFolderTheHostNamesUnderThePoint) {
  fs::create_directories(hostDir() / "inbox");
  writeFile(localDir() / "one.bin", std::string(70000, 'a') + "end");
  auto f = files->faults();
  f.dropTarget = "/inbox";
  files->setFaults(f);
  auto a = readyApp();
  auto s = hostSession();
  a->uploadDroppedOnScreen({(localDir() / "one.bin").string()}, 0.25, 0);
  ASSERT_TRUE(eventually([&] { return readAll(hostDir() / "inbox" / "one.bin") == readAll(localDir() / "one.bin"); }))
      << "the file did not arrive in the folder under the point";
  EXPECT_FALSE(fs::exists(hostDir() / "one.bin"));
  auto q = asked(s);
  ASSERT_EQ(q.size(), 1u);
  EXPECT_DOUBLE_EQ(q[0].X, 0.25);
  EXPECT_DOUBLE_EQ(q[0].Y, 0) << "the top edge";
  std::lock_guard lk(a->mu);
  EXPECT_EQ(a->files.dropDest, "/inbox");
  EXPECT_NE(a->files.dropDestAt, base::WallTime{}) << "the pill shows the folder for a while";
}

TEST_F(DropOnScreen, WithoutAFolderFromTheHostTheyGoToTheOpenRemoteFolder) {
  struct Case {
    const char* what;
    std::string error, answer, logPart;
  } cases[] = {
      {"an error", "nothing there", "", "drop target not known (nothing there)"},
      {"an empty answer", "", "", "drop target not known (<nil>)"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "f" + std::to_string(++n) + ".bin";
    writeFile(localDir() / name, std::string(5000, char('a' + n)));
    auto f = files->faults();
    f.dropTarget = c.answer;
    f.fsxErrors.clear();
    if (!c.error.empty()) f.fsxErrors["fsx-droptarget"] = c.error;
    files->setFaults(f);
    auto a = readyApp();
    a->uploadDroppedOnScreen({(localDir() / name).string()}, 1.5, -3);  // pulled onto the picture's edge
    EXPECT_TRUE(eventually([&] { return readAll(hostDir() / name) == readAll(localDir() / name); }));
    EXPECT_EQ(countLines(*a, c.logPart + " \u2014 sending to the open remote folder"), 1)
        << ::testing::PrintToString(a->logSnapshot());
    std::lock_guard lk(a->mu);
    EXPECT_EQ(a->files.dropDest, "");
  }
}

}  // namespace
}  // namespace panestest
