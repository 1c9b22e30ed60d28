// Moves between the two machines through a real loopback session to the
// host double: a cut item is copied through the queue and its original is
// deleted only after every row of its copy is done and verified; refusals
// send and delete nothing and give the cut back; a failed row, an original
// the host keeps and a link lost while the deletion is being confirmed each
// stop the move with a note that says what happened.
#include <atomic>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "base/scope.hpp"
#include "base/tasks.hpp"
#include "fixture.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/files/move.hpp"
#include "viewerapp/session/state_work.hpp"

namespace xfertest {
namespace {

using MoveTest = XferTest;
using viewerapp::movePtr;

// The leading full stop closes the sentence that stopNote() builds. Tests compare the whole note
// for equality, so a change of a single character in the model's wording makes them fail here.
constexpr std::string_view kStopTail =
    ". Verified items stayed moved; everything else stays at the SOURCE — any partial copies at the destination are "
    "incomplete.";

// Builds the complete text expected in the note: stopNote("b.bin", "canceled") starts with "Move
// stopped at b.bin (canceled)" and goes on with kStopTail. The matching log line has another form,
// "move stopped at b.bin: canceled", so the tests spell that one out themselves.
std::string stopNote(const std::string& name, std::string_view reason) {
  return "Move stopped at " + name + " (" + std::string(reason) + ")" + std::string(kStopTail);
}

// The note for an original that is still there although its copy is complete and verified. It is
// kept apart from stopNote() because the item did arrive, so the user must read "copied" and not
// "stopped".
std::string keptNote(const std::string& name, std::string_view reason) {
  return "Copied " + name +
         " — the copy here is complete and verified, but the ORIGINAL IS STILL on the remote machine (" +
         std::string(reason) +
         "), so this item was COPIED, not moved. The machine's own reason is in the session log. Items moved before "
         "it stayed moved; everything after it stays at the SOURCE — any partial copies at the destination are "
         "incomplete.";
}

// Sets just the name and the folder flag and leaves the other fields at their defaults. That is
// enough for a cut, which the tests compare by name.
wire::DirEntry entry(std::string name, bool dir = false) {
  wire::DirEntry e;
  e.Name = std::move(name);
  e.IsDir = dir;
  return e;
}

// Returns a copy made under the model's lock, so the caller can compare it after the lock is gone
// while other threads write the next note. `remote` picks the pane; a move reports its progress
// and its end in the pane it moves to.
std::string note(App& a, bool remote) {
  std::lock_guard lk(a.mu);
  return remote ? a.files.remoteNote : a.files.localNote;
}

// Polls until the note equals `want`. On a timeout it adds the note and the session log to the
// failure and returns false, so callers wrap it in ASSERT_TRUE to stop there. The note in the
// message is read afresh and can be newer than the last one compared.
bool noteIs(App& a, bool remote, const std::string& want) {
  const bool ok = eventually([&] { return note(a, remote) == want; });
  if (!ok) {
    std::string log;
    for (const auto& l : a.logSnapshot()) log += "\n  " + l;
    ADD_FAILURE() << (remote ? "remote" : "local") << " note is \"" << note(a, remote) << "\", not \"" << want
                  << "\"; the session log:" << log;
  }
  return ok;
}

// The first row with this name wins, so a test that looks rows up here must not queue one name
// twice. Null means that no such row is queued, which some tests wait on and one expects. Values
// that change while the worker runs, such as the state, are read through rowOf() and stateOfRow().
xferPtr rowNamed(App& a, std::string_view name) {
  std::lock_guard lk(a.mu);
  for (const auto& r : a.files.xfers)
    if (r->name == name) return r;
  return nullptr;
}

// Copies the list under the lock, so that a test can loop over it and call rowOf() for each row
// without holding the lock and without the list changing under the loop.
std::vector<xferPtr> rows(App& a) {
  std::lock_guard lk(a.mu);
  return a.files.xfers;
}

// A move that ran to its end leaves the map, while a stopped one stays in it. Zero therefore tells
// a finished move from a stopped one, but not from a move that was refused before it was
// registered.
std::size_t movesRegistered(App& a) {
  std::lock_guard lk(a.mu);
  return a.files.moves.size();
}

std::set<std::string> names(std::initializer_list<const char*> l) { return {l.begin(), l.end()}; }

// The stream is a temporary, so it is closed and its bytes are written when the statement ends,
// before the caller goes on to start a move. Binary mode keeps line ends as they are, since trees
// are compared byte by byte.
void writeText(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// writePattern() on its own is used where the folder exists already; this one makes the missing
// parents first, as in "proj/sub/deeper/c.bin".
void writeBytes(const fs::path& p, std::int64_t size, std::uint64_t seed) {
  fs::create_directories(p.parent_path());
  writePattern(p, size, seed);
}

// Every regular file below root, relative, with its bytes.
std::map<std::string, base::Bytes> treeOf(const fs::path& root) {
  // Empty folders leave no entry in the map, so two equal maps say nothing about them and the
  // tests check such folders on their own. The iterator throws if root does not exist.
  std::map<std::string, base::Bytes> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = readBytes(e.path());
  return out;
}

// Runs without a connection, since cutting and planning a paste need just the model's own state.
TEST_F(MoveTest, PastePlansAndNotesThatLeaveTheCut) {
  auto a = makeApp();
  const std::string here = localDir().string();

  // The pair holds the plan and whether the key press was handled. No plan and not handled is an
  // ordinary paste, no plan but handled is a refusal explained in a note, and a plan that is
  // handled is a move to carry out.
  auto [none, handled] = a->movePastePlan(true, "/");
  EXPECT_FALSE(none);
  EXPECT_FALSE(handled) << "without a cut Ctrl+V is an ordinary paste";

  // An empty selection and an empty folder path each leave the model without a cut, so the paste
  // below is still not handled.
  a->setCut(false, here, {});  // nothing selected
  a->setCut(false, "", {entry("a.txt")});  // the drive list
  EXPECT_FALSE(a->movePastePlan(true, "/").second);

  // The cut belongs to one side and one exact folder. Asking for the other side or for the
  // subfolder "b" must give no names, or items that were not cut would count as cut.
  a->setCut(false, here, {entry("a.txt"), entry("b", true)});
  EXPECT_EQ(a->cutNamesFor(false, here), names({"a.txt", "b"}));
  EXPECT_TRUE(a->cutNamesFor(true, here).empty());
  EXPECT_TRUE(a->cutNamesFor(false, here + "/b").empty());

  auto same = a->movePastePlan(false, here);
  EXPECT_FALSE(same.first);
  EXPECT_TRUE(same.second);
  EXPECT_EQ(note(*a, false), "Move works between the two panes — the cut files are already on this side.");

  auto drives = a->movePastePlan(true, "");
  EXPECT_FALSE(drives.first);
  EXPECT_TRUE(drives.second);
  EXPECT_EQ(note(*a, true), "Open a folder first — This PC lists the drives.");

  // A paste on the cut's own side leaves the cut where it is.
  a->startMove(false, here);
  EXPECT_EQ(a->cutNamesFor(false, here), names({"a.txt", "b"}));

  auto plan = a->movePastePlan(true, "/dest");
  ASSERT_TRUE(plan.first);
  EXPECT_TRUE(plan.second);
  // The count is of cut items and not of files: "a.txt" and the folder "b" make 2.
  EXPECT_EQ(*plan.first, (viewerapp::pendMove{true, "/dest", 2}));

  a->clearCut();
  EXPECT_TRUE(a->cutNamesFor(false, here).empty());
  EXPECT_FALSE(a->movePastePlan(true, "/dest").second);
}

TEST_F(MoveTest, PlainItemNames) {
  for (const char* ok : {"a.txt", "photos 2020", "x..y", ".hidden", "naïve"}) EXPECT_TRUE(viewerapp::plainItemName(ok)) << ok;
  // These are std::string and not const char*, because the last one holds a NUL: the length 5
  // keeps all of "nul\0x", where a C string would end after "nul" and pass as a plain name. Two
  // dots are refused as a whole name or before a separator, but "x..y" above is fine.
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "../x", "a/b", "a\\b", "C:x", "C:", " lead",
                                                        "trail ", "tab\there", std::string("nul\0x", 5)})
    EXPECT_FALSE(viewerapp::plainItemName(bad)) << bad;
}

TEST_F(MoveTest, AFileMovesUpAndItsOriginalGoesAfterVerification) {
  auto& fh = serveFiles();
  // The destination must exist before the move, for one whose folder cannot be read is refused
  // with a note and sends nothing.
  fs::create_directories(hostDir() / "dest");
  const fs::path src = localDir() / "doc.bin";
  writePattern(src, 3 * 131072 + 5, 11);
  // Read before the move starts, as the source is gone by the time the copy is compared with it.
  const base::Bytes want = readBytes(src);
  auto a = connectedApp();

  a->setCut(false, localDir().string(), {entry("doc.bin")});
  a->startMove(true, "/dest");
  ASSERT_TRUE(noteIs(*a, true, "Moved 1 item(s)."));

  EXPECT_FALSE(fs::exists(src));
  EXPECT_EQ(readBytes(hostDir() / "dest" / "doc.bin"), want);
  EXPECT_TRUE(logSoon(*a, "moved doc.bin (original deleted after verification)"));
  auto r = rowNamed(*a, "doc.bin");
  ASSERT_TRUE(r);
  EXPECT_TRUE(rowOf(*a, r).verified);
  EXPECT_EQ(rowOf(*a, r).batchName, "Move · doc.bin");
  EXPECT_EQ(movesRegistered(*a), 0u);
  // deleteNames holds the names the host was asked to delete. When moving up the originals are
  // local, so a name in it would mean that the wrong side was deleted from.
  EXPECT_TRUE(fh.stats().deleteNames.empty()) << "nothing is deleted on the host when moving up";
  EXPECT_TRUE(a->cutNamesFor(false, localDir().string()).empty()) << "the cut was taken";
}

TEST_F(MoveTest, AFolderTreeMovesDownAndItsOriginalGoesAfterVerification) {
  auto& fh = serveFiles();
  writeText(hostDir() / "proj" / "a.txt", "alpha");
  writeBytes(hostDir() / "proj" / "sub" / "b.bin", 200000, 3);
  writeBytes(hostDir() / "proj" / "sub" / "deeper" / "c.bin", 1, 4);
  fs::create_directories(hostDir() / "proj" / "empty");
  writeText(hostDir() / "top.txt", "top");
  const auto want = treeOf(hostDir() / "proj");
  auto a = connectedApp();

  a->setCut(true, "/", {entry("proj", true), entry("top.txt")});
  a->startMove(false, localDir().string());
  // The originals' disappearance is checked on the model's clock.
  ASSERT_TRUE(eventually([&] {
    // Each try that does not see the final note moves the fake clock on by 250 ms and yields for 5
    // ms of real time. Without the advance, a check that waits on the model's clock would stay
    // asleep and the move would not end.
    if (note(*a, false) == "Moved 2 item(s).") return true;
    clock.advance(250ms);
    std::this_thread::sleep_for(5ms);
    return false;
  })) << note(*a, false);
  // Checked by itself because treeOf() lists files and would not show that the empty folder is
  // missing.
  EXPECT_TRUE(fs::is_directory(localDir() / "proj" / "empty"));

  EXPECT_EQ(treeOf(localDir() / "proj"), want);
  const base::Bytes top = readBytes(localDir() / "top.txt");
  EXPECT_EQ(std::string(top.begin(), top.end()), "top");
  EXPECT_FALSE(fs::exists(hostDir() / "proj"));
  EXPECT_FALSE(fs::exists(hostDir() / "top.txt"));
  // The folder goes file by file and folder by folder; the single file by
  // "fs-delete".
  EXPECT_EQ(fh.stats().deleteNames, (std::vector<std::string>{"top.txt"}));
  for (const auto& r : rows(*a)) {
    EXPECT_TRUE(rowOf(*a, r).verified) << r->name;
    EXPECT_EQ(rowOf(*a, r).batchName, "Move · 2 items");
  }
  EXPECT_TRUE(logSoon(*a, "moved proj (original deleted after verification)"));
  EXPECT_TRUE(logSoon(*a, "moved top.txt (original deleted after verification)"));
  EXPECT_EQ(movesRegistered(*a), 0u);
}

TEST_F(MoveTest, AFolderIsNotDeletedBeforeItsLastRowAlthoughItsFirstFileFinishedEarly) {
  auto& fh = serveFiles();
  // The deletions of originals the move starts, counted as they start.
  std::atomic<int> deletions{0};
  // The runner counts a deletion before it spawns it, so the count cannot lag behind work that is
  // already running. The predicate accepts just kMoveDeletionWork, which keeps other background
  // work out of the count.
  viewerapp::setStateWorkRunner(
      [&deletions](viewerapp::StateWork w) {
        deletions++;
        base::spawn(std::string(viewerapp::kMoveDeletionWork), std::move(w));
      },
      [](std::string_view name) { return name == viewerapp::kMoveDeletionWork; });
  // Declared after `deletions`, so on any way out of the test the runner is reset before the
  // counter that its lambda refers to is destroyed.
  auto runner = base::defer([] { viewerapp::setStateWorkRunner({}); });
  const fs::path tree = localDir() / "tree";
  writeText(tree / "a.txt", "first and small");
  writeBytes(tree / "sub" / "b.bin", 300000, 5);
  const auto want = treeOf(tree);
  // The walk makes "sub" on the host after it queued a.txt: that answer is
  // held until a.txt is through.
  testkit::FileFaults f;
  f.holdFsx = [](const wire::Msg& m) { return m.Kind == "fsx-mkdir" && m.Path.ends_with("/sub"); };
  fh.setFaults(f);
  auto a = connectedApp();

  a->setCut(false, localDir().string(), {entry("tree", true)});
  // startMove() does not return while the host holds back its answer to the mkdir, so it runs on a
  // thread of its own and leaves the test free to look at the half-queued move.
  std::thread mover([&] { a->startMove(true, "/"); });
  // Covers a failed ASSERT as well: the answer is released first, because the join would otherwise
  // wait for a startMove() that cannot go on, and a thread destroyed without a join ends the whole
  // program. On the normal path this is a second release.
  auto joiner = base::defer([&] {
    fh.releaseFsx();
    mover.join();
  });
  ASSERT_TRUE(fh.waitStats([](const testkit::FileStats& s) { return s.heldFsx == 1; }, kPatience));
  xferPtr first;
  ASSERT_TRUE(eventually([&] { return (first = rowNamed(*a, "a.txt")) != nullptr; }));
  ASSERT_TRUE(waitState(*a, first, "done"));
  // Items are numbered from 1, so 0 means that the row no longer stands for an item still to be
  // counted. "done" alone would be too early, as the move's own bookkeeping can come after the
  // state changes.
  ASSERT_TRUE(eventually([&] { return rowOf(*a, first).moveItem == 0; })) << "the row was counted";
  EXPECT_TRUE(rowOf(*a, first).verified);
  // The row's end is logged once the move has counted it and started
  // whatever deletion it would start: none was.
  ASSERT_TRUE(logSoon(*a, "uploaded a.txt"));
  EXPECT_EQ(deletions.load(), 0) << "the folder's deletion started before its last row";
  EXPECT_TRUE(fs::exists(tree / "a.txt"));
  EXPECT_TRUE(fs::exists(tree / "sub" / "b.bin"));
  {
    // The inner block matters: if the ASSERT leaves the test, the lock is dropped before the
    // deferred join runs, and the mover can still take it to finish.
    std::lock_guard lk(a->mu);
    ASSERT_EQ(a->files.moves.size(), 1u);
    const auto& item = a->files.moves.begin()->second->items.at(0);
    EXPECT_FALSE(item.deleting);
    EXPECT_FALSE(item.deleted);
  }

  fh.releaseFsx();
  ASSERT_TRUE(noteIs(*a, true, "Moved 1 item(s)."));
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_EQ(treeOf(hostDir() / "tree"), want);
}

TEST_F(MoveTest, AMoveConfirmedWhileAnotherIsQueuedWaitsForThatQueuing) {
  auto& fh = serveFiles();
  const fs::path tree = localDir() / "tree";
  writeText(tree / "a.txt", "first");
  writeText(tree / "sub" / "b.txt", "second");
  writeText(localDir() / "later.txt", "third");
  testkit::FileFaults f;
  f.holdFsx = [](const wire::Msg& m) { return m.Kind == "fsx-mkdir" && m.Path.ends_with("/sub"); };
  fh.setFaults(f);
  auto a = connectedApp();

  a->setCut(false, localDir().string(), {entry("tree", true)});
  std::thread first([&] { a->startMove(true, "/"); });
  ASSERT_TRUE(fh.waitStats([](const testkit::FileStats& s) { return s.heldFsx == 1; }, kPatience));
  // The first move has taken its cut by now, so this sets a new one instead of replacing what the
  // first is moving.
  a->setCut(false, localDir().string(), {entry("later.txt")});
  std::thread second([&] { a->startMove(true, "/"); });
  auto joiner = base::defer([&] {
    fh.releaseFsx();
    first.join();
    second.join();
  });
  // The empty cut shows that the second startMove() is under way. Without this wait, the missing
  // row below could just mean that its thread had not started yet.
  ASSERT_TRUE(eventually([&] { return a->cutNamesFor(false, localDir().string()).empty(); })) << "cut taken";
  // Real time in which a second move that does not wait would queue its row. Nothing signals that
  // something did not happen, so a fixed pause has to do.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(rowNamed(*a, "later.txt")) << "queued while the first move was being queued";

  fh.releaseFsx();
  // Waits for the two log lines, not for the note: both moves write to the same pane and both end
  // with "Moved 1 item(s).", so the note could not tell one finished move from two.
  ASSERT_TRUE(eventually([&] {
    return logHas(*a, "moved tree (original deleted after verification)") &&
           logHas(*a, "moved later.txt (original deleted after verification)");
  }));
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_FALSE(fs::exists(localDir() / "later.txt"));
  // The three files are tree/a.txt, tree/sub/b.txt and later.txt.
  EXPECT_EQ(treeOf(hostDir()).size(), 3u);
  EXPECT_EQ(movesRegistered(*a), 0u);
}

// Files that arrive in a folder while it moves were never copied: they,
// and the folders that hold them, stay at the source, and the note says so.
// Everything that was copied and verified leaves the source.
TEST_F(MoveTest, FilesAddedToAFolderWhileItMovesStayAtTheSource) {
  auto& fh = serveFiles();
  auto a = connectedApp();
  struct Case {
    std::string name;
    bool remoteSource;
  } cases[] = {{"up", false}, {"down", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path src = (c.remoteSource ? hostDir() : localDir()) / c.name;
    const fs::path dst = (c.remoteSource ? localDir() : hostDir()) / c.name;
    writeText(src / "a.txt", "alpha");
    writeBytes(src / "sub" / "b.bin", 200000, 3);
    fs::create_directories(src / "empty");
    const auto copied = treeOf(src);
    // The copies wait a moment for the host, so the test adds files after
    // the move has queued everything and before anything is deleted.
    testkit::FileFaults f;
    (c.remoteSource ? f.getDelay : f.resultDelay) = 400ms;
    // The faults are built anew for each case, so the delay set for moving up does not carry over
    // into the case that moves down.
    fh.setFaults(f);

    a->setCut(c.remoteSource, c.remoteSource ? "/" : localDir().string(), {entry(c.name, true)});
    a->startMove(!c.remoteSource, c.remoteSource ? localDir().string() : "/");
    // If the move had already ended, the files written next would arrive too late to test
    // anything, so the test stops here rather than pass by accident.
    ASSERT_EQ(movesRegistered(*a), 1u);
    // Three different places: directly in the moved folder, in a subfolder that was copied, and in
    // a folder that did not exist when the copy was queued.
    writeText(src / "new.txt", "added while moving");
    writeText(src / "sub" / "late.txt", "added too");
    writeText(src / "fresh" / "c.txt", "in a new folder");

    ASSERT_TRUE(eventually([&] { return movesRegistered(*a) == 0; })) << note(*a, !c.remoteSource);
    EXPECT_EQ(note(*a, !c.remoteSource),
              "Moved 1 item(s) — what was added to or changed at the source while the move ran was not moved and "
              "stays there: " + c.name + ".");
    EXPECT_EQ(treeOf(dst), copied);
    auto left = treeOf(src);
    // Five files stood here once the three were added; a.txt and sub/b.bin were copied and
    // deleted, which leaves three.
    EXPECT_EQ(left.size(), 3u);
    for (const char* n : {"new.txt", "sub/late.txt", "fresh/c.txt"}) EXPECT_TRUE(left.contains(n)) << n;
    EXPECT_FALSE(fs::exists(src / "empty")) << "an empty folder that was copied goes";
    EXPECT_TRUE(fh.stats().deleteNames.empty()) << "no folder was deleted whole";
    EXPECT_TRUE(logSoon(*a, "move: " + c.name + " was moved, but what was added to or changed at the source while "
                        "the move ran stays there"));
  }
}

// A copy confirmed only by its size on the host (no checksum came back) is
// no reason to delete the original.
TEST_F(MoveTest, AnOriginalWhoseCopyWasOnlyCheckedBySizeIsKept) {
  auto& fh = serveFiles();
  testkit::FileFaults f;
  // The host stores the upload but does not report its result, so no checksum comes back and the
  // row has to fall back on the size check after 30 s.
  f.silentResult = true;
  fh.setFaults(f);
  const fs::path src = localDir() / "doc.bin";
  writePattern(src, 150000, 11);
  auto a = connectedApp();
  a->setCut(false, localDir().string(), {entry("doc.bin")});
  a->startMove(true, "/");
  auto r = rowNamed(*a, "doc.bin");
  ASSERT_TRUE(r);
  ASSERT_TRUE(waitState(*a, r, "verifying"));
  // "verifying" begins once the socket has taken the last byte; the size
  // check must find the host done with it, or it resumes the upload and
  // waits another 30 s that this test never steps through.
  ASSERT_TRUE(fh.waitStats([](const testkit::FileStats& s) { return s.uploadsConfirmed == 1; }, kPatience));
  ASSERT_TRUE(awaitRequestedSleeps(30s, 1));
  clock.advance(30s);
  ASSERT_TRUE(waitState(*a, r, "done"));
  // A row can be verified and still not allow the deletion: `verified` is also set by a matching
  // size, while the move asks for a checksum match.
  EXPECT_TRUE(rowOf(*a, r).verified) << "the size check confirmed the copy";
  ASSERT_TRUE(noteIs(*a, true, stopNote("doc.bin", viewerapp::kWhyNoChecksum)));
  EXPECT_TRUE(fs::exists(src)) << "the original went without a checksum match";
  EXPECT_TRUE(sameFiles(src, hostDir() / "doc.bin"));
}

TEST_F(MoveTest, AnEmptyLocalFolderMovesAtOnce) {
  serveFiles();
  fs::create_directories(localDir() / "empty");
  auto a = connectedApp();
  a->setCut(false, localDir().string(), {entry("empty", true)});
  // The folder brings no row, so there is no row's end that could trigger the deletion;
  // startMove() has to finish the item itself. That is why the checks below read the result
  // directly instead of polling.
  a->startMove(true, "/");
  // Nothing to transfer: the original is gone when startMove returns.
  EXPECT_FALSE(fs::exists(localDir() / "empty"));
  EXPECT_TRUE(fs::is_directory(hostDir() / "empty"));
  EXPECT_EQ(note(*a, true), "Moved 1 item(s).");
  EXPECT_TRUE(rows(*a).empty());
  EXPECT_EQ(movesRegistered(*a), 0u);
}

TEST_F(MoveTest, CancellingOneRowStopsTheMoveAndKeepsTheOriginals) {
  auto& fh = serveFiles();
  for (const char* n : {"a.bin", "b.bin", "c.bin"}) writePattern(hostDir() / n, 1000, 1);
  testkit::FileFaults f;
  f.silentGet = true;  // the first download waits for its start for ever
  fh.setFaults(f);
  auto a = connectedApp();

  a->setCut(true, "/", {entry("a.bin"), entry("b.bin"), entry("c.bin")});
  a->startMove(false, localDir().string());
  EXPECT_EQ(note(*a, false), "Moving 3 item(s) — each original is deleted after its copy verifies.");
  auto ra = rowNamed(*a, "a.bin"), rb = rowNamed(*a, "b.bin"), rc = rowNamed(*a, "c.bin");
  ASSERT_TRUE(ra && rb && rc);
  ASSERT_TRUE(waitState(*a, ra, "active"));
  ASSERT_EQ(stateOfRow(*a, rb), "queued");

  // The cancelled row is one that still waits behind a.bin. This shows that the stop reaches the
  // other queued row, c.bin, but leaves the active download alone.
  a->cancelXfer(rb);
  EXPECT_EQ(note(*a, false), stopNote("b.bin", "canceled"));
  EXPECT_EQ(stateOfRow(*a, rc), "canceled") << "the move's other queued rows are cancelled";
  EXPECT_EQ(stateOfRow(*a, ra), "active") << "a running row is not interrupted";
  EXPECT_TRUE(logSoon(*a, "move stopped at b.bin: canceled"));
  {
    std::lock_guard lk(a->mu);
    ASSERT_EQ(a->files.moves.size(), 1u) << "a stopped move stays registered";
    EXPECT_TRUE(a->files.moves.begin()->second->stopped);
  }
  // A second stop of the same move changes nothing.
  a->cancelXfer(ra);
  // The note still names b.bin, although a.bin was cancelled last: the first stop decides what the
  // user reads.
  EXPECT_EQ(note(*a, false), stopNote("b.bin", "canceled"));
  for (const char* n : {"a.bin", "b.bin", "c.bin"}) EXPECT_TRUE(fs::exists(hostDir() / n)) << n;
  EXPECT_TRUE(fh.stats().deleteNames.empty());
}

// A remote original the host keeps: the checks run on the model's clock,
// which the test moves on step by step.
class KeptOriginal : public MoveTest {
 protected:
  // How often each wait of the checks was asked of the clock so far.
  std::vector<int> checkSleeps() const {
    // The clock counts requests by their length, whoever made them. The counts are therefore taken
    // before the move starts, and each check is recognised as one request more than that.
    std::vector<int> n;
    for (const auto wait : viewerapp::kDeleteCheckWaits) n.push_back(requestedSleeps(wait));
    return n;
  }
  // Moves the clock through the checks, each once its wait was asked for
  // (counted from `before`); right before check `vanishAt` (1-based, 0 =
  // never) the host's original is removed behind the viewer's back, and
  // that check is the last one driven. Returns the checks driven.
  int driveChecks(const std::vector<int>& before, int vanishAt, const fs::path& original) {
    int driven = 0;
    for (std::size_t i = 0; i < std::size(viewerapp::kDeleteCheckWaits); ++i) {
      const auto wait = viewerapp::kDeleteCheckWaits[i];
      // Waiting for the request first makes sure that the advance reaches a sleeper. If the
      // request does not come, the loop ends and the caller sees the smaller number of checks.
      if (!awaitRequestedSleeps(wait, before[i] + 1)) break;
      ++driven;
      // Removed before the clock moves, because the advance wakes the check, which could otherwise
      // still find the file.
      if (driven == vanishAt) fs::remove(original);
      clock.advance(wait);
      if (driven == vanishAt) break;
    }
    return driven;
  }
};

TEST_F(KeptOriginal, AnOriginalThatNeverGoesIsReportedAsCopiedNotMoved) {
  auto& fh = serveFiles();
  writePattern(hostDir() / "keep.bin", 5000, 2);
  testkit::FileFaults f;
  f.ignoreDeletes = true;
  fh.setFaults(f);
  auto a = connectedApp();

  const auto before = checkSleeps();
  a->setCut(true, "/", {entry("keep.bin")});
  a->startMove(false, localDir().string());
  // The host notes the request although it ignores it, so one name here means that the delete was
  // asked for and the checks are about to begin.
  ASSERT_TRUE(fh.waitStats([](const testkit::FileStats& s) { return s.deleteNames.size() == 1; }, kPatience));
  // 6 is the full number of checks: each of them still found the original, and just then is it
  // reported as copied.
  EXPECT_EQ(driveChecks(before, 0, hostDir() / "keep.bin"), 6);
  ASSERT_TRUE(noteIs(*a, false, keptNote("keep.bin", "the delete was asked for and the original is still there")));
  EXPECT_TRUE(logSoon(*a, "move: keep.bin was copied, not moved — the original is still on the remote machine (the "
                         "delete was asked for and the original is still there)"));
  EXPECT_EQ(quietCount("move: original still present after the delete was asked for — reporting a copy, not a move"),
            1);
  EXPECT_TRUE(sameFiles(hostDir() / "keep.bin", localDir() / "keep.bin"));
}

TEST_F(KeptOriginal, AnOriginalThatGoesOnTheThirdCheckIsRecordedDeleted) {
  auto& fh = serveFiles();
  writePattern(hostDir() / "slow.bin", 5000, 2);
  testkit::FileFaults f;
  f.ignoreDeletes = true;
  fh.setFaults(f);
  auto a = connectedApp();

  const auto before = checkSleeps();
  a->setCut(true, "/", {entry("slow.bin")});
  a->startMove(false, localDir().string());
  ASSERT_TRUE(fh.waitStats([](const testkit::FileStats& s) { return s.deleteNames.size() == 1; }, kPatience));
  // Three checks, after 250 ms, 500 ms and 1 s (1.75 s in all); the
  // fourth wait would be asked for only if the third still found it.
  EXPECT_EQ(driveChecks(before, 3, hostDir() / "slow.bin"), 3);
  ASSERT_TRUE(noteIs(*a, false, "Moved 1 item(s)."));
  // Index 3 is the fourth wait, 2 s long. An unchanged count shows that the checks ended with the
  // third.
  EXPECT_EQ(requestedSleeps(2s), before[3]);
  EXPECT_TRUE(logSoon(*a, "moved slow.bin (original deleted after verification)"));
}

TEST_F(MoveTest, ALinkLostWhileTheDeletionIsConfirmedIsReported) {
  auto& fh = serveFiles();
  writePattern(hostDir() / "lost.bin", 4000, 6);
  testkit::FileFaults f;
  f.ignoreDeletes = true;
  fh.setFaults(f);
  auto a = connectedApp();
  auto s = hostSession();
  ASSERT_TRUE(s);

  const int quarter = requestedSleeps(250ms);
  a->setCut(true, "/", {entry("lost.bin")});
  a->startMove(false, localDir().string());
  ASSERT_TRUE(fh.waitStats([](const testkit::FileStats& x) { return x.deleteNames.size() == 1; }, kPatience));
  // The first check is now asleep on the clock, so the link is lost after the delete was asked for
  // and before anything could confirm it.
  ASSERT_TRUE(awaitRequestedSleeps(250ms, quarter + 1));
  s->abort();
  // The model must have dropped its client before the clock moves on; otherwise the check could
  // wake while the link still looks alive and take another path.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(a->mu);
    return a->cli == nullptr;
  }));
  clock.advance(250ms);

  ASSERT_TRUE(noteIs(*a, false, stopNote("lost.bin", viewerapp::kWhyLinkLost)));
  EXPECT_TRUE(logSoon(*a, "move stopped at lost.bin: the link was lost before the original's deletion could be "
                         "confirmed"));
  EXPECT_TRUE(sameFiles(hostDir() / "lost.bin", localDir() / "lost.bin"));
}

// The deletion of an original that cannot happen stops the move, with a
// note and a log line, instead of leaving it to wait for ever.
TEST_F(MoveTest, DeletionsThatCannotHappenStopTheMove) {
  struct Case {
    bool remoteSource;
    std::string dir, name;
    std::string_view reason;
  };
  // Both files really exist, so a deletion that escaped the refusal would show in the checks after
  // the loop.
  writeText(localDir() / "keep.txt", "stays");
  writeText(localDir().parent_path() / "outside.txt", "stays too");
  const std::vector<Case> cases = {
      {true, "/", "gone.bin", viewerapp::kWhyNoClient},  // the model has no connection
      {false, localDir().string(), "..", viewerapp::kWhyOutside},
      {false, localDir().string(), "../outside.txt", viewerapp::kWhyOutside},
      {false, localDir().string(), "", viewerapp::kWhyOutside},
      {false, "", "keep.txt", viewerapp::kWhyOutside},
  };
  auto a = makeApp();
  std::int64_t batch = 1000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir + " | " + c.name);
    // The move is built and registered by hand, since startMove() refuses names such as ".."
    // before the deletion is reached. This tests that the deletion has a guard of its own.
    auto mv = std::make_shared<viewerapp::moveIntent>();
    mv->batch = ++batch;
    mv->remoteSource = c.remoteSource;
    mv->dir = c.dir;
    mv->items.push_back(viewerapp::moveItem{.name = c.name});
    {
      std::lock_guard lk(a->mu);
      a->files.moves[mv->batch] = mv;
    }
    // The item number counts from 1, so this means items[0]. The call must be made without the
    // lock held, hence the block above that ends before it.
    a->moveDeleteSource(mv, 1);
    EXPECT_EQ(note(*a, !c.remoteSource), stopNote(c.name, c.reason));
    EXPECT_TRUE(logSoon(*a, "move stopped at " + c.name + ": " + std::string(c.reason)));
    std::lock_guard lk(a->mu);
    EXPECT_TRUE(mv->stopped);
    EXPECT_FALSE(mv->items[0].deleted);
  }
  EXPECT_TRUE(fs::exists(localDir() / "keep.txt"));
  EXPECT_TRUE(fs::exists(localDir().parent_path() / "outside.txt"));
  // An empty name joined to the folder gives the folder itself, and ".." gives its parent, so the
  // folder's survival is part of the result.
  EXPECT_TRUE(fs::is_directory(localDir()));

  // Said in the user's language, its reason too.
  uitext::Set("da");
  // The language is set for the whole process. It is put back even if the test ends early, because
  // other tests compare English notes.
  auto back = base::defer([] { uitext::Set("en"); });
  auto mv = std::make_shared<viewerapp::moveIntent>();
  mv->batch = ++batch;
  mv->remoteSource = true;
  mv->dir = "/";
  mv->items.push_back(viewerapp::moveItem{.name = "gone.bin"});
  {
    std::lock_guard lk(a->mu);
    a->files.moves[mv->batch] = mv;
  }
  a->moveDeleteSource(mv, 1);
  const std::string said = note(*a, false);
  EXPECT_TRUE(said.starts_with(std::string(uitext::T("Move stopped at ")) + "gone.bin (ikke forbundet \u2014 originalen "
                                                                              "kunne ikke slettes)"))
      << said;
}

// Refusals: a note, nothing sent or deleted, the cut given back.
TEST_F(MoveTest, RefusedMovesSendAndDeleteNothingAndGiveTheCutBack) {
  struct Case {
    std::string what;
    bool remoteSource;
    std::vector<wire::DirEntry> cut;
    std::string dest;
    // Runs once the session is up and returns void, which the ASSERT macros need. A failed ASSERT
    // inside leaves just this function and not the test.
    std::function<void(App&, const testkit::HostSessionPtr&)> prepare;
    bool noteOnRemote;
    std::string note;
  };
  const std::vector<Case> cases = {
      {"the second name exists at the remote destination", false, {entry("one.txt"), entry("two.txt")}, "/",
       [this](App&, const testkit::HostSessionPtr&) { writeText(hostDir() / "two.txt", "there"); }, true,
       "two.txt already exists at the destination — move cancelled, nothing was sent or deleted."},
      {"the second name exists here", true, {entry("one.txt"), entry("two.txt")}, "",
       [this](App&, const testkit::HostSessionPtr&) { writeText(localDir() / "two.txt", "here"); }, false,
       "two.txt already exists here — move cancelled, nothing was sent or deleted."},
      {"no delete right on the host", true, {entry("one.txt")}, "",
       [](App& a, const testkit::HostSessionPtr& s) {
         wire::Msg role = msg("role");
         role.Control = true;
         role.Caps = {"files", "input"};
         ASSERT_TRUE(s->sendCtrl(role));
         // The role message is handled on another thread, so the case waits until the model has
         // noted the missing right. A move started earlier could pass the check that this case is
         // about.
         ASSERT_TRUE(eventually([&] {
           std::lock_guard lk(a.mu);
           return a.hostNoDelete;
         }));
       },
       true,
       "This session was not given permission to delete on that machine, so the originals could not be removed — "
       "nothing was moved. Copy them instead, or ask for delete access and cut again."},
      {"the remote destination cannot be read", false, {entry("one.txt")}, "/missing",
       [](App&, const testkit::HostSessionPtr&) {}, true,
       "Could not check the destination — nothing was moved. Try again."},
      {"a remote name that climbs out of its folder", true, {entry("one.txt"), entry("../one.txt")}, "",
       [](App&, const testkit::HostSessionPtr&) {}, false,
       "../one.txt is not a plain name inside its folder — move cancelled, nothing was sent or deleted."},
      {"a local name with a separator", false, {entry("sub/one.txt")}, "/",
       [](App&, const testkit::HostSessionPtr&) {}, true,
       "sub/one.txt is not a plain name inside its folder — move cancelled, nothing was sent or deleted."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from empty folders and with its own host and model, so neither files nor a
    // withdrawn right from one case can decide the next.
    fs::remove_all(hostDir());
    fs::remove_all(localDir());
    fs::create_directories(hostDir());
    fs::create_directories(localDir());
    for (const char* n : {"one.txt", "two.txt"}) writeText((c.remoteSource ? hostDir() : localDir()) / n, n);
    // Makes "sub/one.txt" a real file on both sides, so that its refusal must come from the name
    // and not from a file that cannot be found.
    writeText(hostDir() / "sub" / "one.txt", "deeper");
    writeText(localDir() / "sub" / "one.txt", "deeper");

    testkit::FileHost fh(hostDir());
    testkit::HostDouble h;
    fh.serve(h);
    viewerapp::appOptions o;
    o.clock = &clock;
    o.dial = viewerapp::defaultDialSeams(nullptr);
    o.dial->upgrade = [](AppPtr, std::string, viewerapp::clientPtr) {};
    o.clipboard = clip;
    o.openPlayer = opener.opener();
    o.listLocalFolder = false;
    auto a = viewerapp::newApp(h.ip(), h.port(), kDevice, true, std::move(o));
    a->connect();
    ASSERT_TRUE(eventually([&] { return connected(*a); }));
    auto s = h.nextSession(kPatience);
    ASSERT_TRUE(s);
    // The acceptance opens the remote folder, which clears the pane's note:
    // the move's note is looked at only after that.
    ASSERT_TRUE(s->waitCtrl("fs-list", kPatience));
    c.prepare(*a, s);
    // Taken after prepare(), which may itself add a file such as two.txt, so any difference found
    // later is the move's doing.
    const auto hostBefore = treeOf(hostDir());
    const auto localBefore = treeOf(localDir());

    const std::string srcDir = c.remoteSource ? "/" : localDir().string();
    // `dest` in the table counts for moves up; a move down goes to the local folder, which is why
    // those cases leave it empty.
    const std::string dest = c.remoteSource ? localDir().string() : c.dest;
    a->setCut(c.remoteSource, srcDir, c.cut);
    a->startMove(!c.remoteSource, dest);

    EXPECT_EQ(note(*a, c.noteOnRemote), c.note);
    std::set<std::string> cutNames;
    for (const auto& e : c.cut) cutNames.insert(e.Name);
    EXPECT_EQ(a->cutNamesFor(c.remoteSource, srcDir), cutNames) << "the cut is back";
    // Having the names back is not enough: the plan shows that the user can paste again without a
    // new cut.
    EXPECT_TRUE(a->movePastePlan(!c.remoteSource, dest).first) << "and can be pasted again";
    EXPECT_TRUE(rows(*a).empty());
    EXPECT_EQ(movesRegistered(*a), 0u);
    const auto st = fh.stats();
    EXPECT_TRUE(st.deleteNames.empty());
    EXPECT_TRUE(st.getNames.empty());
    EXPECT_TRUE(st.uploadNames.empty());
    EXPECT_EQ(treeOf(hostDir()), hostBefore);
    EXPECT_EQ(treeOf(localDir()), localBefore);

    // The model goes first, then the host, then the file service that answers for it. `fh` is
    // declared before `h`, so an early return also destroys the host before the service it uses.
    a->disconnect();
    h.stop();
    fh.stop();
  }
}

}  // namespace
}  // namespace xfertest
