/*
 * Compares integers by sign and searches names case-blind, one byte offset at a time.
 */
#include "viewerapp/views/files/natsort.hpp"

#include "ucd/ucd.hpp"

namespace viewerapp {

int cmpInt64(std::int64_t a, std::int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

bool containsFold(std::string_view name, std::string_view needle) {
  if (name.size() < needle.size()) return false;
  // An empty needle matches at k = 0, even in an empty name.
  for (std::size_t k = 0; k + needle.size() <= name.size(); ++k)
    if (ucd::equalFold(name.substr(k, needle.size()), needle)) return true;
  return false;
}

}  // namespace viewerapp
