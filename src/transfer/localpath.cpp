/*
 * Builds its path operations on cleanPath, which splits a path into elements, resolves them on a
 * stack and joins what is left. Since a cleaned path has a single form, the parent, the last
 * element and the root test come down to finding the last slash or comparing strings.
 */
#include "transfer/localpath.hpp"

#include <vector>

namespace transfer {

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    std::size_t j = i;
    while (j < path.size() && path[j] != '/') ++j;
    const std::string_view el = path.substr(i, j - i);
    i = j;
    if (el.empty() || el == ".") continue;
    if (el == "..") {
      // A kept ".." is never popped by the next one: "a/../../b" pushes and pops "a", keeps the
      // second ".." and ends as "../b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(el);  // a relative path may climb above its start
      }
      continue;
    }
    parts.push_back(el);
  }
  std::string out;
  if (rooted) out = "/";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  if (out.empty()) out = ".";
  return out;
}

std::string joinPath(std::string_view dir, std::string_view name) {
  if (dir.empty() && name.empty()) return {};
  if (dir.empty()) return cleanPath(name);
  if (name.empty()) return cleanPath(dir);
  std::string s(dir);
  s += '/';
  s += name;
  return cleanPath(s);
}

std::string parentPath(std::string_view path) {
  const std::string c = cleanPath(path);
  const auto i = c.rfind('/');
  if (i == std::string::npos) return ".";
  // For "/a" the text before the slash is empty and would clean to ".", so the root is returned
  // directly.
  if (i == 0) return "/";
  return cleanPath(std::string_view(c).substr(0, i));
}

std::string baseName(std::string_view path) {
  const std::string c = cleanPath(path);
  if (c == "/") return c;
  const auto i = c.rfind('/');
  return i == std::string::npos ? c : c.substr(i + 1);
}

bool isFSRoot(std::string_view path) {
  const std::string c = cleanPath(path);
  return parentPath(c) == c;
}

}  // namespace transfer
