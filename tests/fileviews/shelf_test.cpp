// The transfer shelf's texts (files/shelf.hpp) from copies of the queue:
// grouping by batch, the shelf's lines, the lines of a row in every state,
// a batch's status, the shelf statistics and the summary, with their exact
// texts.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "base/strings.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/views/files/shelf.hpp"

namespace viewerapp {
namespace {

using namespace std::chrono_literals;
constexpr std::int64_t MiB = 1 << 20;
const base::TimePoint t0 = base::TimePoint(1000h);
const std::string kNotKnown = "how much of it is on the remote machine is not known";

// A row as the frame copies it.
struct row {
  xferView v;
  row(std::string name, std::string_view state, std::int64_t batch = 0) {
    v.name = std::move(name);
    v.state = std::string(state);
    v.batch = batch;
    v.ptr = std::make_shared<xfer>();
  }
  row& dir(int d) { return v.dir = d, *this; }
  row& bytes(std::int64_t done, std::int64_t size) { return v.done = done, v.size = size, *this; }
  row& rate(double r, double smooth = 0) { return v.rate = r, v.rateSmooth = smooth, *this; }
  row& named(std::string n) { return v.batchName = std::move(n), *this; }
  row& verified(bool b = true) { return v.verified = b, *this; }
  row& resumable(bool b = true) { return v.resumable = b, *this; }
  row& prio(int p) { return v.prio = p, *this; }
  row& overwrite(bool b = true) { return v.overwrite = b, *this; }
  row& started(base::TimePoint t) { return v.startAt = t, *this; }
  row& took(base::Duration d) { return v.dur = d, *this; }
  row& resumed(std::int64_t from) { return v.resumedFrom = from, *this; }
  row& err(std::string e) { return v.errMsg = std::move(e), *this; }
  row& note(std::string n) { return v.resumeNote = std::move(n), *this; }
  row& unknown() { return v.heldUnknown = true, *this; }
  operator xferView() const { return v; }
};

std::vector<std::string> lineNames(const std::vector<shelfLine>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    out.push_back(l.g ? "batch " + std::to_string(l.g->batch) : (l.member ? "  " : "") + l.row->name);
  return out;
}

TEST(Grouping, BatchesMixedDirectionsAndShelfLines) {
  const std::vector<xferView> views{
      row("lone-up.txt", "done").verified(),
      row("a1", "active", 1).bytes(10, 100).rate(5, 4),
      row("b1", "queued", 2).named("photos").resumable().bytes(30, 60),
      row("a2", "done", 1).named("").bytes(100, 100).verified(),
      row("lone-down.bin", "error").dir(xferDown),
      row("a3", "canceled", 1).named("docs").bytes(5, 500),
      row("a4", "verifying", 1).named("later").bytes(-4, 50).rate(7),
      row("b2", "error", 2).bytes(80, 60),
  };
  const auto groups = groupXfers(views);
  ASSERT_EQ(groups.size(), 4u);
  const xferGroup& a = groups[1];
  EXPECT_EQ(a.batch, 1);
  EXPECT_EQ(a.name, "docs") << "the first non-empty name in queue order";
  ASSERT_EQ(a.rows.size(), 4u);
  EXPECT_EQ(a.rows[0], &views[1]);
  EXPECT_EQ(a.rows[3], &views[6]);
  EXPECT_EQ(a.remaining, 2);
  EXPECT_EQ(a.doneCount, 1);
  EXPECT_EQ(a.failed, 0);
  EXPECT_EQ(a.interrupted, 0);
  EXPECT_DOUBLE_EQ(a.rate, 4) << "smoothed rate once measured; a row that is not running adds none";
  EXPECT_EQ(a.bytesTotal, 100 + 100 + 50) << "canceled rows count no bytes";
  EXPECT_EQ(a.bytesDone, 10 + 100 - 4);
  EXPECT_TRUE(a.verified);
  const xferGroup& b = groups[2];
  EXPECT_EQ(b.batch, 2);
  EXPECT_EQ(b.name, "photos");
  EXPECT_EQ(b.interrupted, 1);
  EXPECT_EQ(b.failed, 1);
  EXPECT_EQ(b.bytesDone, 30 + 60) << "done is capped at the size";
  EXPECT_EQ(groups[0].batch, 0);
  EXPECT_EQ(groups[3].rows[0]->name, "lone-down.bin");

  // Newest group first; a batch's rows follow, newest first, only when open.
  EXPECT_EQ(lineNames(flattenShelf(groups, {})),
            (std::vector<std::string>{"lone-down.bin", "batch 2", "batch 1", "lone-up.txt"}));
  EXPECT_EQ(lineNames(flattenShelf(groups, {{1, true}, {2, false}})),
            (std::vector<std::string>{"lone-down.bin", "batch 2", "batch 1", "  a4", "  a3", "  a2", "  a1",
                                      "lone-up.txt"}));
  // A batch of one row is a plain row line, even when open.
  const std::vector<xferView> single{row("only.txt", "active", 9)};
  const auto sg = groupXfers(single);
  const auto lines = flattenShelf(sg, {{9, true}});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].g, nullptr);
  EXPECT_FALSE(lines[0].member);
  EXPECT_EQ(lines[0].row->name, "only.txt");

  EXPECT_TRUE(groupXfers({}).empty());
  EXPECT_TRUE(flattenShelf({}, {}).empty());
}

TEST(RowLines, EveryState) {
  const base::TimePoint now = t0 + 75s;
  struct Case {
    const char* what;
    xferView v;
    xferRowText want;
  } cases[] = {
      {"verified done with a time", row("f", "done").verified().took(3500ms).bytes(5, 10),
       {"verified  \u00b7  in 0:04", "", "", 1, xferInk::ok, xferInk::ok, ""}},
      {"done, continued", row("f", "done").resumed(3 * MiB / 2).note("The host kept the old copy."),
       {"done", "continued from 1.5 MB \u2014 only the rest was transferred", "The host kept the old copy.", 1,
        xferInk::ok, xferInk::ok, ""}},
      {"failed download with a valid start", row("f", "error").dir(xferDown).resumable().bytes(25, 100).err("disk full"),
       {"failed", "25 B of 100 B on this computer",
        "Those bytes are a valid start \u2014 run this transfer again and it continues from there.", 0.25f,
        xferInk::danger, xferInk::danger, "disk full"}},
      {"failed replacing upload", row("f", "error").resumable().overwrite().bytes(3 * MiB / 2, 3 * MiB).err("x"),
       {"failed", "1.5 MB of 3.0 MB on the remote machine",
        "Those bytes are a valid start \u2014 run this transfer again and it continues from there.", 0.5f,
        xferInk::danger, xferInk::danger, "x"}},
      {"failed keep-both upload", row("f", "error").resumable().bytes(3 * MiB / 2, 3 * MiB).err("x"),
       {"failed", "", "", 0.5f, xferInk::danger, xferInk::danger, "x"}},
      {"failed, nothing moved", row("f", "error").dir(xferDown).resumable().err("gone"),
       {"failed", "", "", 0, xferInk::danger, xferInk::danger, "gone"}},
      {"active of unknown size", row("f", "active").bytes(4096, 0).rate(3000),
       {"2 KB/s", "4 KB", "", 0, xferInk::text, xferInk::accent, ""}},
      {"active, everything", row("f", "active").bytes(999, 1000).rate(1, 2).started(t0).resumed(100).note("n"),
       {"99%  \u00b7  2 B/s", "999 B / 1000 B  \u00b7  1:15 elapsed  \u00b7  ~0:01 left  \u00b7  continued from 100 B", "n",
        0.999f, xferInk::text, xferInk::accent, ""}},
      {"active, no rate yet", row("f", "active").bytes(0, 10),
       {"0%", "0 B / 10 B", "", 0, xferInk::text, xferInk::accent, ""}},
      // A count past the size never reads as more than all of it.
      {"active, past its size", row("f", "active").bytes(1200, 1000),
       {"100%", "1 KB / 1000 B", "", 1, xferInk::text, xferInk::accent, ""}},
      {"active, far past its size", row("f", "active").bytes(std::int64_t(1) << 40, 10),
       {"100%", "1024.0 GB / 10 B", "", 1, xferInk::text, xferInk::accent, ""}},
      {"active, a count below zero", row("f", "active").bytes(-5, 10),
       {"0%", "-5 B / 10 B", "", 0, xferInk::text, xferInk::accent, ""}},
      {"active, started in the future", row("f", "active").bytes(1, 0).started(now + 1h),
       {"", "1 B  \u00b7  0:00 elapsed", "", 0, xferInk::text, xferInk::accent, ""}},
      {"queued", row("f", "queued").bytes(1, 4), {"queued\u2026", "", "", 0.25f, xferInk::muted, xferInk::accent, ""}},
      {"queued high", row("f", "queued").prio(1), {"queued \u00b7 high", "", "", 0, xferInk::gold, xferInk::accent, ""}},
      {"queued low", row("f", "queued").prio(-1), {"queued \u00b7 low", "", "", 0, xferInk::muted, xferInk::accent, ""}},
      {"interrupted keep-both upload with bytes sent", row("f", "queued").resumable().bytes(50, 100),
       {"interrupted", "",
        "It starts again from the beginning when the link is back \u2014 a \"keep both\" copy cannot be continued.",
        0.5f, xferInk::text, xferInk::accent, ""}},
      {"interrupted download, part moved, high", row("f", "queued").resumable().dir(xferDown).bytes(50, 100).prio(1),
       {"interrupted \u00b7 high", "50 B of 100 B on this computer",
        "It continues from there when the link is back \u2014 those bytes are not sent again.", 0.5f, xferInk::gold,
        xferInk::accent, ""}},
      {"interrupted replacing upload, nothing moved, low", row("f", "queued").resumable().overwrite().prio(-1),
       {"interrupted \u00b7 low", "", "It continues from where it stopped when the link is back.", 0, xferInk::text,
        xferInk::accent, ""}},
      {"interrupted download, size unknown", row("f", "queued").resumable().dir(xferDown).bytes(7, 0),
       {"interrupted", "7 B on this computer",
        "It continues from there when the link is back \u2014 those bytes are not sent again.", 0, xferInk::text,
        xferInk::accent, ""}},
      {"interrupted download, every byte here", row("f", "queued").resumable().dir(xferDown).bytes(100, 100),
       {"interrupted", "every byte is already on this computer",
        "It continues when the link is back, to confirm them with the remote machine.", 1, xferInk::text,
        xferInk::accent, ""}},
      {"interrupted replacing upload, every byte sent", row("f", "queued").resumable().overwrite().bytes(9, 9),
       {"interrupted", "every byte is already on the remote machine",
        "It continues when the link is back, to confirm them with the remote machine.", 1, xferInk::text,
        xferInk::accent, ""}},
      {"verifying", row("f", "verifying").bytes(10, 10),
       {"verifying\u2026", "", "", 0.99f, xferInk::text, xferInk::accent, ""}},
      // A stopped, failed or interrupted upload shows the bytes the host
      // said it holds, or says that it is not known.
      {"canceled upload, what the host holds known", row("f", "canceled").bytes(1, 2),
       {"canceled", "1 B of 2 B on the remote machine", "", 0.5f, xferInk::muted, xferInk::accent, ""}},
      {"canceled upload, nothing on the host", row("f", "canceled").bytes(0, 2),
       {"canceled", "", "", 0, xferInk::muted, xferInk::accent, ""}},
      {"canceled upload, what the host holds not known", row("f", "canceled").unknown().bytes(0, 2),
       {"canceled", kNotKnown, "", 0, xferInk::muted, xferInk::accent, ""}},
      {"canceled download", row("f", "canceled").dir(xferDown).bytes(1, 2),
       {"canceled", "", "", 0.5f, xferInk::muted, xferInk::accent, ""}},
      {"interrupted replacing upload, not known", row("f", "queued").resumable().overwrite().unknown().bytes(50, 100),
       {"interrupted", kNotKnown, "It continues from where it stopped when the link is back.", 0.5f, xferInk::text,
        xferInk::accent, ""}},
      {"failed replacing upload, not known", row("f", "error").resumable().overwrite().unknown().bytes(0, 100).err("x"),
       {"failed", kNotKnown, "", 0, xferInk::danger, xferInk::danger, "x"}},
      {"unknown state", row("f", "paused").bytes(1, 2), {"", "", "", 0.5f, xferInk::muted, xferInk::accent, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const xferRowText got = xferRowLines(c.v, now);
    EXPECT_EQ(got.status, c.want.status);
    EXPECT_EQ(got.detail, c.want.detail);
    EXPECT_EQ(got.note, c.want.note);
    EXPECT_FLOAT_EQ(got.progress, c.want.progress);
    EXPECT_EQ(got.statusInk, c.want.statusInk);
    EXPECT_EQ(got.barInk, c.want.barInk);
  }
}

TEST(RowLines, HugeValuesSaturate) {
  constexpr std::int64_t big = std::numeric_limits<std::int64_t>::max();
  // A remaining time past what a duration holds reads as the largest time,
  // not as a wrapped negative one.
  const xferRowText t = xferRowLines(row("f", "active").bytes(0, big).rate(1e-12), t0);
  EXPECT_EQ(t.status, "0%  \u00b7  0 B/s");
  EXPECT_EQ(t.detail, "0 B / 8589934592.0 GB  \u00b7  ~2562047:47:17 left");
  EXPECT_EQ(wholeBytes(1e300), big);
  EXPECT_EQ(wholeBytes(-5), 0);
  EXPECT_EQ(wholeBytes(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(wholeBytes(2047.9), 2047);
}

// A batch line says how its rows ended: "verified" only when every row of
// the batch was verified; rows that were canceled (one by one or by a STOP
// ALL that left most of the batch never tried), items the user chose to
// skip and rows that failed are counted and said, and such a batch never
// has the full bar in the ok colour.
TEST(BatchStatus, SaysHowItsRowsEnded) {
  batchTally stopAll;  // STOP ALL in a batch of 200,000: 1,697 were done, the rest never tried
  stopAll.batch = 3;
  stopAll.done = 1597;
  stopAll.canceled = 198203;
  stopAll.bytesDone = stopAll.bytesTotal = 1597;
  batchTally skipped;  // the user chose Skip for three items that exist at the destination
  skipped.batch = 3;
  skipped.skipped = 3;
  std::vector<xferView> stopRows;
  for (int i = 0; i < 100; ++i) stopRows.push_back(row("d" + std::to_string(i), "done", 3).verified().bytes(1, 1));
  for (int i = 0; i < 100; ++i) stopRows.push_back(row("c" + std::to_string(i), "canceled", 3).bytes(0, 1));
  struct Case {
    const char* what;
    std::vector<xferView> views;
    std::vector<batchTally> tallies;
    xferBatchText want;
  } cases[] = {
      {"one failed beats the running count",
       {row("a", "error", 3).bytes(0, 10), row("b", "done", 3).bytes(10, 10).verified(),
        row("c", "active", 3).bytes(5, 10), row("d", "active", 3).bytes(0, 10)},
       {},
       {"4 files", "1 failed", xferInk::danger, xferInk::danger, 15.f / 40}},
      {"failed and canceled rows, each counted",
       {row("a", "error", 3).bytes(0, 10), row("b", "done", 3).bytes(10, 10).verified(),
        row("c", "canceled", 3).bytes(5, 10)},
       {},
       {"3 files", "1 failed \u00b7 1 canceled", xferInk::danger, xferInk::danger, 10.f / 20}},
      {"running with rate and interrupted rows",
       {row("a", "done", 3).named("Move \u00b7 pics").bytes(10, 10), row("b", "active", 3).bytes(5, 10).rate(1536),
        row("c", "queued", 3).resumable().bytes(0, 20), row("d", "queued", 3).resumable()},
       {},
       {"Move \u00b7 pics", "1 / 4  \u00b7  1 KB/s  \u00b7  2 interrupted", xferInk::text, xferInk::accent, 15.f / 40}},
      {"running with a row canceled on its own",
       {row("a", "done", 3).verified().bytes(10, 10), row("b", "active", 3).bytes(5, 10),
        row("c", "canceled", 3).bytes(3, 10)},
       {},
       {"3 files", "1 / 3  \u00b7  1 canceled", xferInk::text, xferInk::accent, 15.f / 20}},
      {"running, sizes unknown",
       {row("a", "done", 3), row("b", "queued", 3), row("c", "queued", 3)},
       {},
       {"3 files", "1 / 3", xferInk::text, xferInk::accent, 1.f / 3}},
      {"all canceled",
       {row("a", "canceled", 3).bytes(5, 10), row("b", "canceled", 3)},
       {},
       {"2 files", "canceled", xferInk::muted, xferInk::accent, 0}},
      {"verified rows and a canceled one: not verified, no full ok bar",
       {row("a", "done", 3).verified().bytes(10, 10), row("b", "done", 3).verified().bytes(10, 10),
        row("c", "canceled", 3).bytes(1, 100)},
       {},
       {"3 files", "2 done \u00b7 1 canceled", xferInk::muted, xferInk::accent, 2.f / 3}},
      {"done with one unverified, one canceled",
       {row("a", "done", 3).verified().bytes(10, 10), row("b", "done", 3).bytes(10, 10),
        row("c", "canceled", 3).bytes(1, 100)},
       {},
       {"3 files", "2 done \u00b7 1 canceled", xferInk::muted, xferInk::accent, 2.f / 3}},
      {"STOP ALL in a big batch after some were verified",
       stopRows,
       {stopAll},
       {"200,000 files", "1,697 done \u00b7 198,303 canceled", xferInk::muted, xferInk::accent, 1697.f / 200000}},
      {"verified rows beside skipped items",
       {row("a", "done", 3).verified().bytes(10, 10), row("b", "done", 3).verified().bytes(10, 10)},
       {skipped},
       {"2 files", "2 done \u00b7 3 skipped", xferInk::muted, xferInk::accent, 2.f / 5}},
      {"done, one unverified",
       {row("a", "done", 3).verified().bytes(10, 10), row("b", "done", 3).bytes(10, 10)},
       {},
       {"2 files", "done", xferInk::ok, xferInk::ok, 1}},
      {"all verified",
       {row("a", "done", 3).verified().named("resumed"), row("b", "done", 3).verified()},
       {},
       {"resumed", "verified", xferInk::ok, xferInk::ok, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto groups = groupXfers(c.views, c.tallies);
    ASSERT_EQ(groups.size(), 1u);
    const xferBatchText got = xferBatchStatus(groups[0]);
    EXPECT_EQ(got.name, c.want.name);
    EXPECT_EQ(got.status, c.want.status);
    EXPECT_EQ(got.statusInk, c.want.statusInk);
    EXPECT_EQ(got.barInk, c.want.barInk);
    EXPECT_FLOAT_EQ(got.progress, c.want.progress);
  }
  // The counts follow the language.
  uitext::Set("sv");
  const auto groups = groupXfers(stopRows, std::vector<batchTally>{stopAll});
  EXPECT_EQ(xferBatchStatus(groups[0]).status, uitext::FillGrouped(uitext::T("%d done"), {1697}) + " \u00b7 " +
                                                   uitext::FillGrouped(uitext::T("%d canceled"), {198303}));
  uitext::Set("en");
}

TEST(ShelfTexts, StatisticsAndSummary) {
  using pairs = std::vector<std::pair<std::string, std::string>>;
  const base::TimePoint now = t0 + 3725s;
  // Nothing unfinished.
  EXPECT_EQ(shelfStats({}, 0, 0, now), (pairs{{"FILES", "0 done \u00b7 0 left"}, {"DATA", "0 B moved"}}));
  EXPECT_EQ(shelfSubtitle({}, 0, 0), "0 in this session");
  EXPECT_EQ(shelfSubtitle({}, 2 * MiB, 0), "\u2191 2.0 MB this session") << "no down part and no separator";
  EXPECT_EQ(shelfSubtitle({}, 0, 1024), "\u2193 1 KB this session");
  const std::vector<xferView> allDone{row("a", "done"), row("b", "done"), row("c", "done")};
  EXPECT_EQ(shelfSubtitle(allDone, 0, 0), "3 in this session");
  EXPECT_EQ(shelfSubtitle(allDone, 5, 2048), "\u2191 5 B \u00b7 \u2193 2 KB this session");

  const std::vector<xferView> busy{
      row("a", "done").bytes(10, 10),
      row("b", "active").bytes(MiB, 3 * MiB).rate(0, 512 * 1024).started(t0 + 5s),
      row("c", "queued").resumable().bytes(0, MiB).started(t0),
      row("d", "verifying").bytes(7, 7).rate(100),
      row("e", "error").bytes(0, 50 * MiB).rate(9999).started(t0 - 1h),
      row("f", "canceled").bytes(0, 50 * MiB),
      row("g", "queued").bytes(0, 0),
  };
  EXPECT_EQ(shelfStats(busy, 3 * MiB, MiB, now),
            (pairs{{"FILES", "1 done \u00b7 4 left \u00b7 1 interrupted"},
                   {"DATA", "4.0 MB moved \u00b7 3.0 MB left"},
                   {"TIME", "1:02:05 elapsed \u00b7 ~0:06 left"},
                   {"SPEED", "512 KB/s"}}));
  EXPECT_EQ(shelfSubtitle(busy, 3 * MiB, MiB), "4 left \u00b7 3.0 MB \u00b7 512 KB/s \u00b7 ~0:06");
  // No rate, no start: no TIME, no SPEED, no remaining time.
  const std::vector<xferView> waiting{row("a", "queued").bytes(0, 100)};
  EXPECT_EQ(shelfStats(waiting, 0, 0, now),
            (pairs{{"FILES", "0 done \u00b7 1 left"}, {"DATA", "0 B moved \u00b7 100 B left"}}));
  EXPECT_EQ(shelfSubtitle(waiting, 0, 0), "1 left \u00b7 100 B");
  // Rate but nothing left in bytes: a speed, no remaining time.
  const std::vector<xferView> unknown{row("a", "active").bytes(5, 0).rate(10).started(now - 2s)};
  EXPECT_EQ(shelfStats(unknown, 5, 0, now),
            (pairs{{"FILES", "0 done \u00b7 1 left"}, {"DATA", "5 B moved"}, {"TIME", "0:02 elapsed"},
                   {"SPEED", "10 B/s"}}));
  EXPECT_EQ(shelfSubtitle(unknown, 5, 0), "1 left \u00b7 10 B/s");
  // Byte totals past the largest count stop there.
  constexpr std::int64_t big = std::numeric_limits<std::int64_t>::max();
  const std::vector<xferView> huge{row("a", "queued").bytes(0, big), row("b", "queued").bytes(0, big)};
  EXPECT_EQ(shelfStats(huge, big, big, now)[1].second, "8589934592.0 GB moved \u00b7 8589934592.0 GB left");
}

// Once nothing is left, the summary says how the rows ended: a STOP ALL
// that left most of a big batch never tried reads as that, not as the
// whole batch having been handled this session.
TEST(ShelfTexts, TheIdleSummarySaysWhatWasNotDone) {
  struct summaryCase {
    std::string what;
    std::vector<xferView> views;
    std::vector<batchTally> tallies;
    std::int64_t up = 0, down = 0;
    std::string want;
  };
  batchTally stopped;  // a batch of 200,000 stopped after 2,897 fetches failed
  stopped.batch = 7;
  stopped.dir = xferDown;
  stopped.failed = 2797;
  stopped.canceled = 197103;
  batchTally mixed;
  mixed.batch = 8;
  mixed.done = 40;
  mixed.canceled = 60;
  std::vector<xferView> failedRows;
  for (int i = 0; i < 100; ++i) failedRows.push_back(row("f" + std::to_string(i), "error", 7));
  const std::vector<summaryCase> cases = {
      {"all done", {row("a", "done"), row("b", "done")}, {}, 0, 0, "2 in this session"},
      {"a stop after failures", failedRows, {stopped}, 0, 0, "2,897 failed \u00b7 197,103 canceled"},
      {"one of each", {row("a", "done"), row("b", "error"), row("c", "canceled")}, {}, 0, 0,
       "1 done \u00b7 1 failed \u00b7 1 canceled"},
      {"bytes moved, then a stop", {row("a", "done", 8)}, {mixed}, 0, 3 * MiB,
       "\u2193 3.0 MB this session \u00b7 41 done \u00b7 60 canceled"},
      {"bytes moved, all done", {row("a", "done")}, {}, 5, 0, "\u2191 5 B this session"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(shelfSubtitle(c.views, c.up, c.down, c.tallies), c.want);
  }
  uitext::Set("sv");
  EXPECT_EQ(shelfSubtitle(failedRows, 0, 0, std::vector<batchTally>{stopped}),
            uitext::FillGrouped(uitext::T("%d failed"), {2897}) + " \u00b7 " +
                uitext::FillGrouped(uitext::T("%d canceled"), {197103}));
  EXPECT_NE(shelfSubtitle(failedRows, 0, 0, std::vector<batchTally>{stopped}), "2,897 failed \u00b7 197,103 canceled");
  uitext::Set("en");
}

// Counts of thousands read as the language groups them: the header after a
// STOP ALL of a big batch, the statistics, a batch's line.
TEST(ShelfTexts, CountsAreGrouped) {
  batchTally big;
  big.batch = 3;
  big.dir = xferDown;
  big.done = 3181;
  big.canceled = 196819;
  EXPECT_EQ(shelfSubtitle({}, 0, 0, std::vector<batchTally>{big}), "3,181 done \u00b7 196,819 canceled");
  batchTally waiting;
  waiting.batch = 4;
  waiting.done = 3181;
  waiting.waiting = 12000;
  waiting.queuing = true;
  EXPECT_EQ(shelfStats({}, 0, 0, t0, std::vector<batchTally>{waiting})[0].second, "3,181 done \u00b7 12,000 left");
  EXPECT_EQ(shelfSubtitle({}, 0, 0, std::vector<batchTally>{waiting}), "12,000 left");
  const std::vector<xferView> one{row("a", "active", 4).bytes(1, 10)};
  const auto groups = groupXfers(one, std::vector<batchTally>{waiting});
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(xferBatchStatus(groups[0]).status, "3,181 / 15,182");
  uitext::Set("sv");
  EXPECT_EQ(shelfSubtitle({}, 0, 0, std::vector<batchTally>{big}),
            uitext::FillGrouped(uitext::T("%d done"), {3181}) + " \u00b7 " +
                uitext::FillGrouped(uitext::T("%d canceled"), {196819}));
  uitext::Set("en");
}

// Only a running row has a speed: an upload interrupted (or waiting for its
// confirmation) keeps no figure of its last run on the shelf, its batch
// line or the summary, nor a time left worked out from one.
TEST(ShelfTexts, ARowThatIsNotRunningHasNoSpeed) {
  const base::TimePoint now = t0 + 10s;
  const std::vector<xferView> stopped{
      row("a", "queued", 5).resumable().bytes(MiB, 4 * MiB).rate(87 * 1024, 87 * 1024).started(t0),
      row("b", "verifying", 5).bytes(MiB, MiB).rate(50 * 1024).started(t0),
  };
  for (const auto& [label, text] : shelfStats(stopped, MiB, 0, now)) {
    EXPECT_NE(label, "SPEED") << text;
    EXPECT_EQ(text.find("/s"), std::string::npos) << label << ": " << text;
    EXPECT_EQ(text.find("~"), std::string::npos) << label << ": " << text;
  }
  EXPECT_EQ(shelfSubtitle(stopped, MiB, 0), "2 left \u00b7 3.0 MB");
  const auto groups = groupXfers(stopped, {});
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(xferBatchStatus(groups[0]).status, "0 / 2  \u00b7  1 interrupted");
  // Running again, it has one.
  std::vector<xferView> running = stopped;
  running[0].state = std::string(xsActive);
  running[0].resumable = false;
  EXPECT_EQ(shelfStats(running, MiB, 0, now).back(), (std::pair<std::string, std::string>{"SPEED", "87 KB/s"}));
}

TEST(ShelfTexts, LookedUpPiecesFollowTheLanguage) {
  uitext::Set("sv");
  const std::vector<xferView> busy{row("a", "done"), row("b", "queued").resumable()};
  const auto stats = shelfStats(busy, 0, 0, t0);
  EXPECT_EQ(stats[0].first, "FILES") << "labels are looked up when drawn";
  EXPECT_EQ(stats[0].second, uitext::FillCounts(uitext::T("%d done \u00b7 %d left"), {1, 1}) +
                                 uitext::FillCounts(uitext::T(" \u00b7 %d interrupted"), {1}));
  EXPECT_NE(stats[0].second, "1 done \u00b7 1 left \u00b7 1 interrupted");
  EXPECT_EQ(shelfSubtitle({}, 0, 0), uitext::FillCounts(uitext::T("%d in this session"), {0}));
  uitext::Set("en");
}

TEST(RowCopies, HostTextsAreMadeSafeToDraw) {
  auto x = std::make_shared<xfer>();
  x->name = "evil\u202egnp.exe";
  x->err = "bad\nline\x1b[31m";
  x->batchName = "Move \u00b7 \u2067a\u2069";
  x->resumeNote = "plain";
  x->state = std::string(xsActive);
  x->dir = xferDown;
  x->batch = 4;
  x->done = 5;
  x->size = 9;
  x->rate = 1;
  x->rateSmooth = 2;
  x->startAt = t0;
  x->dur = 3s;
  x->verified = true;
  x->prio = -1;
  x->resumable = true;
  x->resumedFrom = 2;
  x->overwrite = true;
  const std::vector<xferPtr> rows{x};
  const auto views = xferViewsOf(rows);
  ASSERT_EQ(views.size(), 1u);
  const xferView& v = views[0];
  EXPECT_EQ(v.name, "evil\\u{202E}gnp.exe");  // a name shows what it holds, escaped
  EXPECT_EQ(v.errMsg, "bad line[31m");
  EXPECT_EQ(v.batchName, "Move \u00b7 \\u{2067}a\\u{2069}");  // the item's name as the rows show names
  EXPECT_EQ(v.resumeNote, "plain");
  EXPECT_EQ(v.state, "active");
  EXPECT_EQ(v.dir, xferDown);
  EXPECT_EQ(v.batch, 4);
  EXPECT_EQ(v.done, 5);
  EXPECT_EQ(v.size, 9);
  EXPECT_EQ(v.effRate(), 2);
  EXPECT_EQ(v.startAt, t0);
  EXPECT_EQ(v.dur, base::Duration(3s));
  EXPECT_TRUE(v.verified);
  EXPECT_EQ(v.prio, -1);
  EXPECT_TRUE(v.resumable);
  EXPECT_EQ(v.resumedFrom, 2);
  EXPECT_TRUE(v.overwrite);
  EXPECT_EQ(v.ptr, x);
  EXPECT_FALSE(v.finished());
  for (auto s : {xsDone, xsError, xsCanceled}) {
    xferView f;
    f.state = std::string(s);
    EXPECT_TRUE(f.finished()) << s;
  }
}

// Whether what the host holds of a row is not known: only for an upload that
// is not running and of which bytes went out after the host last said.
TEST(RowCopies, WhatTheHostHoldsIsNotKnownOnlyOfAStoppedUpload) {
  struct Case {
    int dir;
    std::string_view state;
    bool unsure;
    bool unknown;
  } cases[] = {
      {xferUp, xsQueued, true, true},     {xferUp, xsError, true, true},     {xferUp, xsCanceled, true, true},
      {xferUp, xsActive, true, false},    {xferUp, xsVerifying, true, false}, {xferUp, xsDone, true, false},
      {xferUp, xsCanceled, false, false}, {xferDown, xsCanceled, true, false},
  };
  for (const auto& c : cases) {
    auto x = std::make_shared<xfer>();
    x->dir = c.dir;
    x->state = std::string(c.state);
    x->heldUnsure = c.unsure;
    EXPECT_EQ(xferViewOf(x).heldUnknown, c.unknown) << c.dir << " " << c.state << " " << c.unsure;
  }
}

// A download saved under a free name because another item of its batch
// came out as the same local name says so on its row, in every state, with
// both names shown as the rows show names; a note of the run comes first.
TEST(RowCopies, ASavedUnderAFreeNameSaysSo) {
  auto x = std::make_shared<xfer>();
  x->name = "trail.txt ";
  x->dir = xferDown;
  x->localPath = "/home/me/Downloads/trail (1).txt";
  x->clashName = "trail.txt";
  x->size = 10;
  const std::string said =
      "Saved as trail (1).txt \u2014 another file of this download also comes out as trail.txt on this computer.";
  for (auto s : {xsQueued, xsActive, xsDone, xsError, xsCanceled}) {
    x->state = std::string(s);
    EXPECT_EQ(xferRowLines(xferViewOf(x), t0).note, said) << s;
  }
  x->clashName = "a\u200b.txt";
  x->localPath = "/home/me/a\u200b (1).txt";
  EXPECT_EQ(xferRowLines(xferViewOf(x), t0).note,
            "Saved as a\\u{200B} (1).txt \u2014 another file of this download also comes out as a\\u{200B}.txt on "
            "this computer.");
  x->state = std::string(xsDone);
  x->resumeNote = "the remote machine could not continue";
  EXPECT_EQ(xferRowLines(xferViewOf(x), t0).note, "the remote machine could not continue");
  // A row saved under its own name says nothing of the kind.
  x->clashName.clear();
  x->resumeNote.clear();
  x->localPath = "/home/me/" + x->name;
  EXPECT_EQ(xferRowLines(xferViewOf(x), t0).note, "");
}

// A download saved under another name than the host's says so, whatever
// gave it that name: a name made safe for this disk or a keep-both name,
// in a batch of one as in a big one. A row that saved nothing, an upload
// and a download under the host's own name say nothing.
TEST(RowCopies, ADownloadSavedUnderAnotherNameSaysSo) {
  struct Case {
    const char* host;
    const char* local;
    int dir;
    std::string_view state;
    const char* note;
  } cases[] = {
      {"tool.jar ", "/d/tool.jar", xferDown, xsDone, "Saved as tool.jar on this computer."},
      {"a.txt", "/d/a (1).txt", xferDown, xsDone, "Saved as a (1).txt on this computer."},
      {"a.txt", "/d/a (1).txt", xferDown, xsQueued, "Saved as a (1).txt on this computer."},
      {"x\\a.txt", "/d/a.txt", xferDown, xsActive, "Saved as a.txt on this computer."},
      {"a.txt", "/d/a.txt", xferDown, xsDone, ""},
      {"a.txt", "/d/a (1).txt", xferDown, xsError, ""},
      {"a.txt", "/d/a (1).txt", xferDown, xsCanceled, ""},
      {"a (1).txt", "/d/a.txt", xferUp, xsDone, ""},
  };
  for (const auto& c : cases) {
    auto x = std::make_shared<xfer>();
    x->name = c.host;
    x->localPath = c.local;
    x->dir = c.dir;
    x->state = std::string(c.state);
    x->size = 10;
    EXPECT_EQ(xferRowLines(xferViewOf(x), t0).note, c.note) << c.host << " -> " << c.local << " " << c.state;
  }
}

// A failed row's reason about a long path keeps its cause: the path is cut
// in its middle, not the reason at its end.
TEST(RowCopies, AFailedRowKeepsTheCauseOfItsReason) {
  auto x = std::make_shared<xfer>();
  x->dir = xferDown;
  x->state = std::string(xsError);
  x->name = std::string(10000, 'L');
  x->err = "open /home/me/Downloads/" + x->name + ": file name too long";
  const xferRowText t = xferRowLines(xferViewOf(x), t0);
  EXPECT_TRUE(t.reason.starts_with("open /home/me/Downloads/LLL")) << t.reason;
  EXPECT_TRUE(t.reason.ends_with("LLL: file name too long")) << t.reason;
  EXPECT_NE(t.reason.find("\u2026"), std::string::npos);
  EXPECT_LE(t.reason.size(), base::kDisplayMaxChars + 3);
  // A short reason is whole.
  x->err = "access denied";
  EXPECT_EQ(xferRowLines(xferViewOf(x), t0).reason, "access denied");
}

// A row of an item the host listed without a name (one that failed, as
// such an item is never fetched) says "(no name)" in the language, not a
// blank.
TEST(RowCopies, ANamelessRowSaysSo) {
  auto x = std::make_shared<xfer>();
  x->dir = xferDown;
  x->state = std::string(xsError);
  x->err = "the remote machine listed an item without a name \u2014 not downloaded";
  EXPECT_EQ(xferViewOf(x).name, "(no name)");
  uitext::Set("sv");
  EXPECT_EQ(xferViewOf(x).name, uitext::T("(no name)"));
  EXPECT_NE(xferViewOf(x).name, "(no name)");
  uitext::Set("en");
  x->name = " ";
  EXPECT_EQ(xferViewOf(x).name, "\u2423") << "a blank name is shown, not taken for none";
}

// An upload cancelled after every byte had been sent waits for the host's
// answer, saying so, and then says what happened there: it arrived, or it
// replaced the file of that name (when the batch saw one there), never
// "canceled" over a file the host kept.
TEST(RowCopies, AnUploadCancelledTooLateSaysWhatHappened) {
  auto x = std::make_shared<xfer>();
  x->dir = xferUp;
  x->name = "report.pdf";
  x->size = x->done = 100;
  x->overwrite = true;
  x->cancelLate = true;
  x->state = std::string(xsVerifying);
  xferRowText t = xferRowLines(xferViewOf(x), t0);
  EXPECT_EQ(t.status, "verifying\u2026");
  EXPECT_EQ(t.note,
            "Canceled after every byte was sent \u2014 the remote machine's answer says whether it kept the file.");
  x->state = std::string(xsDone);
  x->verified = true;
  const struct {
    int held;
    const char* status;
    const char* note;
  } ends[] = {
      {0, "arrived", "The cancel came after every byte was sent: the file arrived on the remote machine."},
      {1, "replaced",
       "The cancel came after every byte was sent: the file replaced the one of that name on the remote machine."},
      {-1, "arrived",
       "The cancel came after every byte was sent: the file arrived on the remote machine, in place of any file of "
       "that name there."},
  };
  for (const auto& e : ends) {
    x->destHeld = std::int8_t(e.held);
    t = xferRowLines(xferViewOf(x), t0);
    EXPECT_EQ(t.status, e.status) << e.held;
    EXPECT_EQ(t.note, e.note) << e.held;
    EXPECT_EQ(t.progress, 1.f);
  }
  uitext::Set("sv");
  t = xferRowLines(xferViewOf(x), t0);
  EXPECT_EQ(t.status, uitext::T("arrived"));
  EXPECT_NE(t.status, "arrived");
  uitext::Set("en");
}

// A reason of ours reads in the user's language, whenever the row failed;
// one from elsewhere (the host's, the system's) reads as it came.
TEST(RowCopies, AFailedRowsReasonOfOursIsInTheLanguage) {
  uitext::Set("sv");
  auto x = std::make_shared<xfer>();
  x->dir = xferUp;
  x->state = std::string(xsError);
  x->name = "a.bin";
  const struct {
    const char* err;
    const char* reason;
  } cases[] = {
      {"the remote machine never accepted the session \u2014 start this transfer again",
       "fjärrdatorn godkände aldrig sessionen \u2014 starta den här överföringen igen"},
      {"the remote machine has not accepted the session yet", "fjärrdatorn har inte godkänt sessionen än"},
      {"disk full on the far side", "disk full on the far side"},
  };
  for (const auto& c : cases) {
    x->err = c.err;
    EXPECT_EQ(xferRowLines(xferViewOf(x), t0).reason, c.reason);
  }
  uitext::Set("en");
}

}  // namespace
}  // namespace viewerapp
