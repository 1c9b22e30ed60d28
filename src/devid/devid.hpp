#pragma once
// The device ID: one text per installation that names this viewer to the
// relay and to hosts ("device"). It is made once from 8 random bytes, kept
// in "qev-viewer-id" in the user's configuration folder and read back at
// every start.
//
// The ID travels in URL query strings and in JSON, so a file that holds
// anything but the plain characters of an ID (a broken write, bytes a
// third party planted) is not trusted: a fresh ID replaces it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace devid {

inline constexpr std::string_view kFileName = "qev-viewer-id";
inline constexpr std::string_view kPrefix = "viewer-";
// The ID when the random source fails; nothing is stored then.
inline constexpr std::string_view kUnknown = "viewer-unknown";
// The longest stored ID that is still read back.
inline constexpr std::size_t kMaxStoredBytes = 128;

// Where the ID is kept: the viewer's configuration folder (a private folder
// in the temporary folder when there is no configuration folder).
std::filesystem::path deviceIDPath();

// Whether a stored text may serve as the ID: 8 to kMaxStoredBytes bytes of
// letters, digits, '-', '_' and '.', which need no escaping anywhere.
bool usableID(std::string_view text);

// "viewer-" + 16 lower-case hexadecimal digits of the 8 bytes, high half first.
std::string formatID(std::span<const std::uint8_t, 8> bytes);

struct Options {
  // The file; empty: deviceIDPath().
  std::filesystem::path path;
  // Fills the 8 bytes; false when the random source failed. Empty: the
  // kernel's random source.
  std::function<bool(std::span<std::uint8_t, 8>)> random{};
};

// The stored ID when the file holds a usable one; otherwise a new ID,
// written as the whole file (mode 0600, replaced in one step, never through
// a link; a failed write is ignored, so the next start makes another).
// "viewer-unknown" when the random source fails.
std::string loadDeviceID(const Options& opts = {});

}  // namespace devid
