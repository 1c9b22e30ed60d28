/*
 * Turns capability keys into phrases and the phrases into one sentence. accessSentence gathers the
 * phrases in its own order, whatever the order of the keys, has folderName shorten the folder
 * limit, and lets joinAnd string the phrases together. Nothing is kept between calls.
 */
#include "viewerapp/session/accesswords.hpp"

#include <algorithm>

#include "uitext/uitext.hpp"

namespace viewerapp {

namespace {

bool has(const std::vector<std::string>& caps, std::string_view key) {
  return std::find(caps.begin(), caps.end(), key) != caps.end();
}

}  // namespace

std::string joinAnd(const std::vector<std::string>& phrases) {
  if (phrases.empty()) return {};
  if (phrases.size() == 1) return phrases.front();
  std::string out;
  for (std::size_t i = 0; i + 1 < phrases.size(); ++i) {
    if (i > 0) out += ", ";
    out += phrases[i];
  }
  out += uitext::T(" and ");
  out += phrases.back();
  return out;
}

std::string folderName(std::string_view path) {
  while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.remove_suffix(1);
  // The trailing separators are gone by now, so a separator found here has text after it:
  // "/srv/data/" gives "data".
  const auto sep = path.find_last_of("\\/");
  if (sep != std::string_view::npos && sep + 1 < path.size()) return std::string(path.substr(sep + 1));
  if (!path.empty()) return std::string(path);
  return std::string(uitext::T("one folder"));
}

std::string accessSentence(const std::vector<std::string>& caps, std::string_view folder) {
  if (caps.empty()) return {};
  std::vector<std::string> phrases;
  if (has(caps, "screen")) phrases.emplace_back(uitext::T("see the screen"));
  if (has(caps, "input")) phrases.emplace_back(uitext::T("move the mouse and type"));
  if (has(caps, "files")) {
    // "delete" counts only together with "files": alone it adds no phrase, and a list of just
    // "delete" ends at the sentence for nothing opened.
    std::string p(has(caps, "delete") ? uitext::T("open, copy, change and delete files")
                                      : uitext::T("open and copy files"));
    if (!folder.empty()) {
      p += uitext::T(" in ");
      p += folderName(folder);
    }
    phrases.push_back(std::move(p));
  }
  if (has(caps, "clipboard")) phrases.emplace_back(uitext::T("read and replace what they copy"));
  if (has(caps, "tunnel")) phrases.emplace_back(uitext::T("reach other machines on their network"));
  if (phrases.empty()) return std::string(uitext::T("This session opens nothing at all."));
  std::string out(uitext::T("This session can "));
  out += joinAnd(phrases);
  out += '.';
  // A grant of "clipboard" alone gets this second sentence too; a list without a phrase has
  // returned above and does not.
  if (!has(caps, "screen")) out += uitext::T(" It cannot see the screen.");
  return out;
}

}  // namespace viewerapp
