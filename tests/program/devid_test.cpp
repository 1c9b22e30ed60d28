// The device ID: made once, kept and read back; short, broken or planted
// files give a fresh ID and never reach a URL or JSON; a failed random
// source gives "viewer-unknown" and stores nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "devid/devid.hpp"

namespace fs = std::filesystem;

namespace {

class DeviceID : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/devid-test-XXXXXX";
    dir = ::mkdtemp(t);
    path = dir / "qev-viewer-id";
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string fileText() {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  void plant(std::string_view bytes) {
    fs::remove(path);
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static bool wellFormed(const std::string& id) {
    return std::regex_match(id, std::regex("viewer-[0-9a-f]{16}"));
  }

  fs::path dir, path;
};

}  // namespace

TEST_F(DeviceID, MadeOnceKeptAndReadBack) {
  std::string first = devid::loadDeviceID({.path = path});
  EXPECT_TRUE(wellFormed(first)) << first;
  // Stored alone, without a line end, readable by this user only.
  EXPECT_EQ(fileText(), first);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Every later start reads the same ID.
  EXPECT_EQ(devid::loadDeviceID({.path = path}), first);
  EXPECT_EQ(devid::loadDeviceID({.path = path}), first);
  // Another installation gets another ID.
  fs::remove(path);
  EXPECT_NE(devid::loadDeviceID({.path = path}), first);
}

TEST_F(DeviceID, FormIsTheHexOfEightRandomBytesHighHalfFirst) {
  auto fixed = [](std::span<std::uint8_t, 8> b) {
    const std::uint8_t v[8] = {0x00, 0x1f, 0xa0, 0xff, 0x12, 0x34, 0xab, 0xcd};
    std::copy(std::begin(v), std::end(v), b.begin());
    return true;
  };
  EXPECT_EQ(devid::loadDeviceID({.path = path, .random = fixed}), "viewer-001fa0ff1234abcd");
  EXPECT_EQ(fileText(), "viewer-001fa0ff1234abcd");
}

TEST_F(DeviceID, ShortBrokenOrPlantedFilesAreReplaced) {
  const struct {
    std::string content;
    bool kept;
  } cases[] = {
      {"viewer-", false},                        // 7 bytes: too short
      {"abcdefgh", true},                        // 8 plain bytes: used unchanged
      {"viewer-legacy_ID.2", true},              // any plain ID of an older build
      {"viewer-0011223344556677\n", false},      // a line end
      {"viewer-00\"},\"evil\":\"1", false},      // would break out of a JSON string
      {"viewer-00&role=control", false},         // would add a URL query member
      {"viewer-00 11", false},
      {std::string("viewer-\0\0\0\0\0\0\0\0", 15), false},
      {"viewer-\xff\xfe\x80\x81\x82\x83", false},  // not even text
      {std::string(129, 'a'), false},            // far longer than any ID
      {std::string(128, 'a'), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.content));
    plant(c.content);
    std::string id = devid::loadDeviceID({.path = path});
    if (c.kept) {
      EXPECT_EQ(id, c.content);
      EXPECT_EQ(fileText(), c.content);
    } else {
      EXPECT_TRUE(wellFormed(id)) << id;
      EXPECT_EQ(fileText(), id);  // the fresh ID replaced the file
      EXPECT_EQ(devid::loadDeviceID({.path = path}), id);
    }
  }
}

TEST_F(DeviceID, ALinkOrAFolderInPlaceOfTheFileIsNeitherReadNorWrittenThrough) {
  // A link to a file of plain text elsewhere: its content is not taken and
  // the other file is not touched.
  fs::path other = dir / "other";
  std::ofstream(other) << "viewer-aaaaaaaaaaaaaaaa";
  fs::create_symlink(other, path);
  std::string id = devid::loadDeviceID({.path = path});
  EXPECT_TRUE(wellFormed(id));
  EXPECT_NE(id, "viewer-aaaaaaaaaaaaaaaa");
  std::ifstream f(other);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "viewer-aaaaaaaaaaaaaaaa");

  // A folder: a fresh ID every time, since it cannot be stored.
  fs::remove(path);
  fs::create_directory(path);
  std::string a = devid::loadDeviceID({.path = path});
  EXPECT_TRUE(wellFormed(a));
  EXPECT_TRUE(fs::is_directory(path));
}

TEST_F(DeviceID, AFailedRandomSourceGivesViewerUnknownAndStoresNothing) {
  auto broken = [](std::span<std::uint8_t, 8>) { return false; };
  EXPECT_EQ(devid::loadDeviceID({.path = path, .random = broken}), "viewer-unknown");
  EXPECT_FALSE(fs::exists(path));
  // A stored ID does not need the random source.
  plant("viewer-0123456789abcdef");
  EXPECT_EQ(devid::loadDeviceID({.path = path, .random = broken}), "viewer-0123456789abcdef");
}

TEST_F(DeviceID, AFailedWriteIsIgnored) {
  fs::path gone = dir / "missing-folder" / "qev-viewer-id";
  std::string a = devid::loadDeviceID({.path = gone});
  std::string b = devid::loadDeviceID({.path = gone});
  EXPECT_TRUE(wellFormed(a));
  EXPECT_TRUE(wellFormed(b));
  EXPECT_NE(a, b);
}

TEST_F(DeviceID, DefaultPathIsInTheConfigurationFolder) {
  ::setenv("XDG_CONFIG_HOME", (dir / "cfg").c_str(), 1);
  EXPECT_EQ(devid::deviceIDPath(), dir / "cfg" / "qev-viewer-id");
  std::string id = devid::loadDeviceID();
  EXPECT_TRUE(wellFormed(id));
  EXPECT_EQ(fileText().size(), 0u);  // not the test's own path
  std::ifstream f(dir / "cfg" / "qev-viewer-id");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), id);
}
