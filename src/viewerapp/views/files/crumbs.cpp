#include "viewerapp/views/files/crumbs.hpp"

#include "base/strings.hpp"
#include "ucd/ucd.hpp"
#include "viewerapp/files/shown_name.hpp"

namespace viewerapp {

namespace {

// A crumb's name is one element, or a share's "\\server\share" whose parts
// are shown each as a name.
crumb make(std::string_view name, std::string path) {
  return {shownPath(name, name.starts_with("\\\\") ? "\\" : "/", base::kDisplayMaxChars), std::move(path)};
}

}  // namespace

std::vector<std::string> splitNonEmpty(std::string_view text, std::string_view sep) {
  std::vector<std::string> out;
  if (sep.empty()) {
    if (!text.empty()) out.emplace_back(text);
    return out;
  }
  std::size_t from = 0;
  for (;;) {
    const auto at = text.find(sep, from);
    const std::string_view part = text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from);
    if (!part.empty()) out.emplace_back(part);
    if (at == std::string_view::npos) break;
    from = at + sep.size();
  }
  return out;
}

std::vector<crumb> splitCrumbs(std::string_view path, std::string_view sepIn) {
  // Not trimmed: spaces at either end belong to the names ("dirA " is not
  // "dirA"), and a crumb opens the folder it names. A path of nothing but
  // white space names no folder.
  std::vector<crumb> out;
  if (ucd::trimSpace(path).empty()) return out;
  const std::string_view sep = sepIn.empty() ? std::string_view("/") : sepIn;
  if (path.starts_with("\\\\")) {
    const auto parts = splitNonEmpty(path.substr(2), "\\");
    if (parts.size() == 1) {
      const std::string root = "\\\\" + parts[0];
      out.push_back(make(root, root));
      return out;
    }
    if (parts.size() >= 2) {
      std::string acc = "\\\\" + parts[0] + "\\" + parts[1];
      out.push_back(make(acc, acc));
      for (std::size_t i = 2; i < parts.size(); ++i) {
        acc += "\\" + parts[i];
        out.push_back(make(parts[i], acc));
      }
      return out;
    }
  } else if (sep == "/" && path.starts_with('/')) {
    out.push_back(make("/", "/"));
    std::string acc;
    for (const auto& p : splitNonEmpty(path, "/")) {
      acc += "/" + p;
      out.push_back(make(p, acc));
    }
    return out;
  } else {
    const auto parts = splitNonEmpty(path, sep);
    if (!parts.empty()) {
      std::string acc = parts[0];
      if (acc.back() == ':') acc += sep;
      out.push_back(make(parts[0], acc));
      for (std::size_t i = 1; i < parts.size(); ++i) {
        if (!acc.ends_with(sep)) acc += sep;
        acc += parts[i];
        out.push_back(make(parts[i], acc));
      }
      return out;
    }
  }
  // Separators only.
  out.push_back(make(path, std::string(path)));
  return out;
}

}  // namespace viewerapp
