/*
 * Serves the embedded notices as a view and copies them to a file on request.
 */
#include <sys/stat.h>

#include <filesystem>

#include "base/file.hpp"
#include "base/xdg.hpp"
#include "brand/brand.hpp"

namespace brand::notices_embedded {
// Defined in the source the notices build generates.
const char* begin();
std::size_t size();
}  // namespace brand::notices_embedded

namespace brand {

// The length comes from size(), so the bytes need no terminator; the view owns nothing.
std::string_view LicencesPage() { return {notices_embedded::begin(), notices_embedded::size()}; }

base::Result<std::string> WriteLicencesFile() {
  namespace fs = std::filesystem;
  fs::path dir;
  if (auto cache = base::userCacheDir()) {
    dir = fs::path(*cache) / "VYR";
    // A cache folder that cannot be made ends the call; the temporary folder is used only without
    // a cache path.
    if (auto st = base::makeDirs(dir, 0700); !st) return std::unexpected(st.error());
  } else {
    dir = base::tempDir();
  }
  fs::path file = dir / "third-party-licenses.html";
  if (auto st = base::writeFileAtomic(file, LicencesPage(), 0644); !st) return std::unexpected(st.error());
  return file.string();
}

}  // namespace brand
