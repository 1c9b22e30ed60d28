/*
 * Reads the ID from its file and, when the read fails or the text does not pass the length and
 * character check, builds a new one from eight random bytes and tries to store it. No ID is kept
 * in memory, so each call to loadDeviceID goes back to the file.
 */
#include "devid/devid.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>

#include "base/file.hpp"
#include "viewerapp/session/config_dir.hpp"

namespace devid {

namespace {

bool kernelRandom(std::span<std::uint8_t, 8> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    // getrandom may deliver fewer bytes than asked for, so got marks where the next call
    // continues; a call interrupted by a signal is simply repeated.
    ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  return true;
}

bool plainChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.';
}

}  // namespace

std::filesystem::path deviceIDPath() { return viewerapp::viewerConfigDir() / std::string(kFileName); }

bool usableID(std::string_view text) {
  if (text.size() < 8 || text.size() > kMaxStoredBytes) return false;
  for (char c : text)
    if (!plainChar(c)) return false;
  return true;
}

std::string formatID(std::span<const std::uint8_t, 8> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string id(kPrefix);
  for (std::uint8_t b : bytes) {
    // The byte 0xa7 gives 'a' (index 10) and then '7'. Eight bytes make 7 + 16 = 23 characters,
    // which usableID accepts on the next read.
    id.push_back(digits[b >> 4]);
    id.push_back(digits[b & 0x0f]);
  }
  return id;
}

std::string loadDeviceID(const Options& opts) {
  const bool defaultPath = opts.path.empty();
  const std::filesystem::path path = defaultPath ? deviceIDPath() : opts.path;
  // An oversized file is refused by the read without being read whole.
  if (auto text = base::readFile(path, kMaxStoredBytes); text && usableID(*text)) return *text;

  std::array<std::uint8_t, 8> raw{};
  const bool ok = opts.random ? opts.random(std::span<std::uint8_t, 8>(raw)) : kernelRandom(raw);
  if (!ok) return std::string(kUnknown);
  std::string id = formatID(raw);
  // The folder may not exist yet on a first start.
  if (defaultPath) (void)viewerapp::ensureViewerConfigDir();
  (void)base::writeFileAtomic(path, id, 0600);
  return id;
}

}  // namespace devid
