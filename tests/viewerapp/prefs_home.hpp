#pragma once
// A temporary home for preference tests: HOME and the XDG folders point into
// a fresh folder, and the process-wide values read from the preferences
// (scale, language, nicknames, key store) are forgotten before and after.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/file.hpp"
#include "base/json.hpp"
#include "dbg/quiet.hpp"
#include "tests/base/temp_home.hpp"
#include "viewerapp/session/e2e_viewer.hpp"
#include "viewerapp/session/prefs.hpp"

namespace prefstest {

inline void forgetProcessState() {
  viewerapp::testing::resetPrefsProcessState();
  viewerapp::testing::forgetE2EKeyStore();
}

class PrefsHome : public ::testing::Test {
 protected:
  void SetUp() override { forgetProcessState(); }
  void TearDown() override {
    forgetProcessState();
    dbg::SetQuiet(false);  // a test that switched the quiet log on leaves it off
  }

  std::filesystem::path file() const { return home_.config() / "qev-viewer-prefs.json"; }
  std::string fileText() const {
    auto t = base::readFile(file(), 1 << 22);
    return t ? *t : std::string();
  }
  void writeText(const std::string& text) {
    ASSERT_TRUE(base::writeFileAtomic(file(), text, 0600));
  }
  // The file as JSON (null when missing or not JSON).
  base::Json fileJson() const {
    auto j = base::parseJson(fileText());
    return j ? *j : base::Json();
  }

  testhome::TempHome home_;
};

}  // namespace prefstest
