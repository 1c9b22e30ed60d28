#pragma once
// The file of transfers that were still waiting, running or being verified
// when a session or the program ended, kept per host so that a later
// session with the same host can offer to take them up again.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fwd.hpp"

namespace viewerapp {

inline constexpr std::string_view kXferStateFile = "qev-viewer-transfers.json";
// Saved rows older than this are dropped when the file is pruned.
inline constexpr std::int64_t kPersistMaxAgeSec = 7 * 24 * 3600;
// Rows of one host written by one save, in queue order.
inline constexpr std::size_t kPersistMaxRows = 200;

struct persistedXfer {
  std::string host;  // the session's target, compared exactly
  int dir = 0;       // xferDir
  std::string name;
  std::string localPath;
  std::string remoteDir;
  std::int64_t size = 0;
  bool overwrite = false;
  std::int64_t remoteMtime = 0;
  std::int64_t savedAt = 0;  // Unix seconds; 0 = never dropped by age
  // Uploads: the source's size and modification time (nanoseconds) as the
  // last run read it; a resume starts over when the file changed since.
  // Written after the other keys and only when known, so a reader that
  // does not know them passes them over.
  std::int64_t sourceSize = 0;
  std::int64_t sourceMtimeNs = 0;
  bool operator==(const persistedXfer&) const = default;
};

// Changes of the queue are written at most this often.
inline constexpr std::chrono::milliseconds kPersistGap{300};

void to_json(base::JsonWriter& w, const persistedXfer& x);
void from_json(base::JsonReader& r, persistedXfer& x);

// The file: in the viewer's configuration folder (a private folder in the
// temporary folder when the user has none).
std::filesystem::path xferStatePath();

// Every row of the file. A missing or unreadable file, or text that is not
// a JSON array, reads as no rows; elements that are not such rows are
// skipped.
std::vector<persistedXfer> loadAllPersistedXfers();

// The rows without those saved more than seven days before now (Unix
// seconds), and whether any was dropped.
std::pair<std::vector<persistedXfer>, bool> prunePersisted(std::vector<persistedXfer> rows, std::int64_t now);

// Replaces the host's rows in the file by the first 200 of rows (none: the
// host's rows go), keeping other hosts' rows that are not too old. An empty
// host saves nothing. Failures to write are not reported: the queue goes on.
void saveXfersForHost(std::string_view host, const std::vector<persistedXfer>& rows);

// Under the file's lock: reads every row, prunes them and rewrites the file
// when pruning dropped any; returns what is left.
std::vector<persistedXfer> loadPrunedPersistedXfers();

}  // namespace viewerapp
