#include "viewerapp/files/remotepath.hpp"

namespace viewerapp {

namespace {

bool asciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool endsInSep(std::string_view s) { return !s.empty() && (s.back() == '/' || s.back() == '\\'); }

}  // namespace

std::string_view remoteSep(std::string_view path) {
  if (path.size() >= 2 && asciiLetter(path[0]) && path[1] == ':' && (path.size() == 2 || path[2] == '\\'))
    return "\\";
  if (path.starts_with("\\\\")) return "\\";
  if (path.find('\\') != std::string_view::npos && path.find('/') == std::string_view::npos) return "\\";
  return "/";
}

std::string remoteJoin(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  std::string out(folder);
  if (!endsInSep(folder)) out += remoteSep(folder);
  out += name;
  return out;
}

bool holdsRemoteSeparator(std::string_view folder, std::string_view name) {
  if (folder.empty()) return false;
  if (name.find('/') != std::string_view::npos) return true;
  return remoteSep(folder) == "\\" && name.find('\\') != std::string_view::npos;
}

std::string parentOfRemotePath(std::string_view path) {
  const char s = remoteSep(path)[0];
  std::string_view p = path;
  while (!p.empty() && p.back() == s) p.remove_suffix(1);
  const auto i = p.rfind(s);
  if (i == std::string_view::npos) return {};
  if (i == 0) return s == '/' ? "/" : "";
  std::string parent(p.substr(0, i));
  if (s == '\\' && parent.back() == ':') parent += '\\';
  if (parent == path) return {};
  return parent;
}

splitPath splitPathAny(std::string_view text) {
  const auto i = text.find_last_of("/\\");
  if (i == std::string_view::npos) return {"", std::string(text), "/"};
  splitPath r;
  r.sep = std::string(1, text[i]);
  r.rest = std::string(text.substr(i + 1));
  if (i == 0) {
    r.folder = r.sep;
  } else {
    r.folder = std::string(text.substr(0, i));
    if (r.folder.back() == ':') r.folder += r.sep;
  }
  return r;
}

}  // namespace viewerapp
