/*
 * Checks the drawn mark, the shared fonts and the licences page, both in memory and as written to
 * disk. The mark is laid out in a headless frame, where its recorded operations are examined first
 * and its rendered pixels after. The tests that write the page use a fixture that redirects the
 * home, cache and temporary folders into a scratch folder, so they depend on the environment being
 * set before the page is written.
 */
#include "brand/brand.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/file.hpp"
#include "gui/headless.hpp"

namespace brand {
namespace {

namespace fs = std::filesystem;
using gui::Color;

TEST(Mark, GeometryAtTwoPixelsPerDp) {
  // At two pixels per dp the 32 dp mark takes 64 of the 80 pixels, which leaves a 16 pixel margin
  // for checking that nothing spills over.
  gui::test::Frame f({80, 80}, {2, 2});
  gui::Dimensions d = f.layout(gui::Constraints::loose(f.size()), [](gui::Context& c) {
    return Mark(Color::rgb(0x1096d7), Color::rgb(0xffd300), 32, c);
  });
  EXPECT_EQ(d.size, (gui::Size{64, 64}));

  const gui::Ops& ops = f.ops();
  const gui::Op* clip = nullptr;
  std::vector<const gui::Op*> strokes;
  const gui::Op* paint = nullptr;
  // Strokes are kept in drawing order because the checks below go by index: 0 to 2 are white, 3 to
  // 5 have the accent colour. For the clip and the paint the last one recorded counts.
  for (const gui::Op& op : ops.ops()) {
    if (op.kind == gui::OpKind::PushClipRRect) clip = &op;
    if (op.kind == gui::OpKind::Paint) paint = &op;
    if (op.kind == gui::OpKind::StrokePath) strokes.push_back(&op);
  }
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->rect, (gui::RectF{{0, 0}, {64, 64}}));
  // The radius is a quarter of the side: 64 / 4 = 16.
  EXPECT_EQ(clip->radii, gui::Radii::all(16));
  ASSERT_TRUE(paint);
  EXPECT_EQ(paint->color, Color::rgb(0x1096d7));
  ASSERT_EQ(strokes.size(), 6u);
  // Widths: outline 0.075, the rest 0.07 of the side.
  EXPECT_NEAR(strokes[0]->f, 4.8f, 1e-4);
  // 0.07 * 64 = 4.48, against 0.075 * 64 = 4.8 for the outline.
  for (int i = 1; i < 6; ++i) EXPECT_NEAR(strokes[i]->f, 4.48f, 1e-4);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(strokes[i]->color, Color::rgb(0xffffff));
  for (int i = 3; i < 6; ++i) EXPECT_EQ(strokes[i]->color, Color::rgb(0xffd300));
  // Default ends and joins.
  EXPECT_EQ(strokes[3]->u8a, uint8_t(gui::Cap::Butt));
  EXPECT_EQ(strokes[0]->u8b, uint8_t(gui::Join::Miter));
  // The first accent stroke: (7.68, 21.76) to (17.28, 21.76).
  gui::PathView pv = ops.path(*strokes[3]);
  ASSERT_EQ(pv.verbs.size(), 2u);
  // As fractions of the 64 pixel side the ends are (0.12, 0.34) and (0.27, 0.34). Two verbs with
  // one point each fill the four arguments.
  EXPECT_NEAR(pv.args[0], 7.68f, 1e-3);
  EXPECT_NEAR(pv.args[1], 21.76f, 1e-3);
  EXPECT_NEAR(pv.args[2], 17.28f, 1e-3);
  EXPECT_NEAR(pv.args[3], 21.76f, 1e-3);
  // The monitor outline is closed back to its start: five points.
  EXPECT_EQ(ops.path(*strokes[0]).verbs.size(), 5u);

  auto px = f.render(Color::rgb(0x000000));
  auto at = [&](int x, int y) {
    // The mask drops the top byte, so only the 24 colour bits are compared.
    return reinterpret_cast<const uint32_t*>(px->data() + y * px->stride())[x] & 0xffffff;
  };
  // The corner's arc is centred on (16, 16) with radius 16, and this pixel lies about 20 away, so
  // the background shows.
  EXPECT_EQ(at(1, 1), 0x000000u);                     // outside the rounded corner
  EXPECT_EQ(at(32, 2), 0x1096d7u);                    // the square
  // Fractions of the side are cut to whole pixels: 0.30 * 64 = 19.2 and 0.46 * 64 = 29.44 give
  // pixel (19, 29).
  EXPECT_EQ(at(int(0.30 * 64), int(0.46 * 64)), 0xffffffu);  // the screen's left edge
  EXPECT_EQ(at(int(0.54 * 64), int(0.46 * 64)), 0x1096d7u);  // inside the screen
  EXPECT_EQ(at(int(0.20 * 64), int(0.47 * 64)), 0xffd300u);  // the middle accent stroke
  EXPECT_EQ(at(70, 70), 0x000000u);                   // nothing outside the square
  // The picture is not compared with another one, but failing to write it fails the test.
  ASSERT_TRUE(gui::writePNG(*px, gui::test::shotDir() + "/brand-mark.png"));
}

TEST(Mark, SizeZeroDrawsNothing) {
  gui::test::Frame f({80, 80}, {2, 2});
  gui::Dimensions d = f.layout(gui::Constraints::loose(f.size()), [](gui::Context& c) {
    return Mark(Color::rgb(0x1096d7), Color::rgb(0xffd300), 0, c);
  });
  EXPECT_EQ(d.size, (gui::Size{0, 0}));
  // Every recorded operation counts, so even a clip around nothing would fail this.
  EXPECT_EQ(f.ops().size(), 0u);
}

TEST(Typography, ThemesShareOneParsedFamily) {
  gui::Theme a, b;
  ApplyTypography(a);
  ApplyTypography(b);
  EXPECT_EQ(a.face, "VYR Sans");
  ASSERT_TRUE(a.shaper && b.shaper);
  EXPECT_NE(a.shaper, b.shaper);
  // Compares addresses, so a shaper holding its own copy of the same fonts would fail. The shapers
  // themselves must differ between themes.
  EXPECT_EQ(&a.shaper->fonts(), Collection().get());
  EXPECT_EQ(Collection()->faces().size(), 3u);
}

TEST(Notices, PageNamesEveryComponentWithItsLicence) {
  std::string_view page = LicencesPage();
  EXPECT_GT(page.size(), 100u * 1024);
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>"));
  EXPECT_NE(page.find("<html lang=\"en\">"), std::string_view::npos);
  EXPECT_TRUE(page.ends_with("</html>\n"));
  // Self-contained: no scripts, nothing fetched.
  EXPECT_EQ(page.find("<script"), std::string_view::npos);
  EXPECT_EQ(page.find(" src="), std::string_view::npos);
  EXPECT_EQ(page.find("<link"), std::string_view::npos);
  EXPECT_NE(page.find("prefers-color-scheme: dark"), std::string_view::npos);

  for (const char* name : {"OpenSSL", "OpenH264", "libyuv", "SDL2", "Cairo", "pixman", "HarfBuzz", "FreeType",
                           "libfuse3", "nlohmann/json", "pugixml", "libpng", "libjpeg-turbo", "zlib", "fmt", "Boost",
                           "Inter", "libX11", "libXfixes"}) {
    // The name must stand in a summary element, right before its span; a mention inside another
    // component's licence text does not count.
    EXPECT_NE(page.find(std::string("<summary>") + name + " <span"), std::string_view::npos) << name;
  }
  // Real licence texts, not references to them.
  for (const char* text : {"Apache License", "Version 2.0, January 2004", "GNU LESSER GENERAL PUBLIC LICENSE",
                           "SIL OPEN FONT LICENSE", "Boost Software License - Version 1.0",
                           "Permission is hereby granted", "Mozilla Public License"}) {
    EXPECT_NE(page.find(text), std::string_view::npos) << text;
  }
  // Text from the files is escaped.
  EXPECT_EQ(page.find("<jloup@gzip.org>"), std::string_view::npos);
}

// Gives each test an empty scratch folder and puts the variables back afterwards. The process id
// in its name keeps test processes running at the same time apart.
class NoticesFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before TMPDIR is changed below, since the temporary folder is looked up through
    // it.
    root = fs::temp_directory_path() / ("brand-notices-" + std::to_string(::getpid()));
    fs::remove_all(root);
    // Only tmp is made; the cache folder is left for the code under test to create.
    fs::create_directories(root / "tmp");
    for (const char* v : {"XDG_CACHE_HOME", "HOME", "TMPDIR"}) {
      const char* old = std::getenv(v);
      // Copied into a string because a later setenv may invalidate what getenv returned. An unset
      // variable is remembered as such, so that TearDown unsets it rather than leaving it empty.
      saved.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
    }
    ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  }
  void TearDown() override {
    for (auto& [k, v] : saved) {
      if (v)
        ::setenv(k.c_str(), v->c_str(), 1);
      else
        ::unsetenv(k.c_str());
    }
    // This overload throws on failure, so the variables are restored first.
    fs::remove_all(root);
  }
  static std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // A directory is iterated in no particular order, so the names are sorted to compare with a
    // fixed list. Hidden files are listed too, which lets a leftover temporary file show up.
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path root;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(NoticesFile, WrittenTwiceLeavesOneCompletePage) {
  auto p1 = WriteLicencesFile();
  ASSERT_TRUE(p1) << p1.error().what();
  EXPECT_EQ(*p1, (root / "cache" / "VYR" / "third-party-licenses.html").string());
  // The second call finds the page already there and must replace it under the same path, with no
  // second file beside it.
  auto p2 = WriteLicencesFile();
  ASSERT_TRUE(p2);
  EXPECT_EQ(*p1, *p2);
  EXPECT_EQ(listing(root / "cache" / "VYR"), std::vector<std::string>{"third-party-licenses.html"});
  auto content = base::readFile(*p2, 8 << 20);
  ASSERT_TRUE(content);
  EXPECT_EQ(*content, LicencesPage());
  struct stat st {};
  ASSERT_EQ(::stat(p2->c_str(), &st), 0);
  // The mask removes the file type bits that st_mode also holds. The page is readable by everyone,
  // but its folder below is open to the owner only.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat((root / "cache" / "VYR").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(NoticesFile, WithoutACacheFolderThePageLandsInTheTemporaryFolder) {
  ::unsetenv("XDG_CACHE_HOME");
  ::unsetenv("HOME");
  // HOME has to be unset as well, or the cache folder would be found as .cache below it. Here the
  // page lies directly in the temporary folder, without a VYR folder.
  auto p = WriteLicencesFile();
  ASSERT_TRUE(p) << p.error().what();
  EXPECT_EQ(*p, (root / "tmp" / "third-party-licenses.html").string());
  EXPECT_EQ(listing(root / "tmp"), std::vector<std::string>{"third-party-licenses.html"});
}

TEST_F(NoticesFile, AFailureReportsTheErrorAndKeepsTheOldPage) {
  // The folder cannot be made: a file stands where it should be.
  ASSERT_TRUE(base::writeFileAtomic(root / "cache", "not a folder", 0644));
  auto p = WriteLicencesFile();
  ASSERT_FALSE(p);
  EXPECT_FALSE(p.error().message().empty());

  // The page cannot replace what is there (a folder by that name): the old
  // content stays and no temporary file is left.
  fs::remove(root / "cache");
  // A file cannot be renamed over a folder, so the write gets as far as its last step and fails
  // there. The file inside shows whether the old content was touched.
  fs::create_directories(root / "cache" / "VYR" / "third-party-licenses.html");
  ASSERT_TRUE(base::writeFileAtomic(root / "cache" / "VYR" / "third-party-licenses.html" / "keep", "x", 0644));
  p = WriteLicencesFile();
  ASSERT_FALSE(p);
  EXPECT_EQ(listing(root / "cache" / "VYR"), std::vector<std::string>{"third-party-licenses.html"});
  EXPECT_TRUE(fs::exists(root / "cache" / "VYR" / "third-party-licenses.html" / "keep"));
}

}  // namespace
}  // namespace brand
