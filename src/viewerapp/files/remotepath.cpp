/*
 * Works on host paths purely as text: it asks neither the disk nor the host and keeps no state
 * between calls. Joining and finding a parent use the separator that remoteSep reads from the path
 * itself, while splitting typed text accepts either one. The check of a listed name runs from
 * refusedNameNote through listedNameProblem to itemNameProblem, and an empty string coming back
 * means the name passed. That check has to come before remoteJoin, which appends whatever name it
 * is given.
 */
#include "viewerapp/files/remotepath.hpp"

#include "uitext/uitext.hpp"
#include "viewerapp/files/shown_name.hpp"

namespace viewerapp {

namespace {

// Plain range tests, so the locale plays no part and a negative char is simply no letter.
bool asciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool endsInSep(std::string_view s) { return !s.empty() && (s.back() == '/' || s.back() == '\\'); }

}  // namespace

std::string_view remoteSep(std::string_view path) {
  if (path.size() >= 2 && asciiLetter(path[0]) && path[1] == ':' && (path.size() == 2 || path[2] == '\\'))
    return "\\";
  if (path.starts_with("\\\\")) return "\\";
  // A path with both separators falls through to "/", since a backslash may be part of a name
  // there.
  if (path.find('\\') != std::string_view::npos && path.find('/') == std::string_view::npos) return "\\";
  return "/";
}

std::string remoteJoin(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  std::string out(folder);
  // Either separator counts as an ending, so "C:/" and "x" give "C:/x" with nothing added.
  if (!endsInSep(folder)) out += remoteSep(folder);
  out += name;
  return out;
}

std::string itemNameProblem(std::string_view name, bool backslash) {
  using uitext::T;
  if (name.empty()) return std::string(T("the remote machine listed an item without a name"));
  if (name == ".")
    return std::string(T("the remote machine listed \".\", which names the folder itself, not an item in it"));
  if (name == "..")
    return std::string(T("the remote machine listed \"..\", which names the folder above it, not an item in it"));
  if (name.find('\0') != std::string_view::npos)
    return std::string(T("the remote machine listed a name with a NUL character in it, which no file or folder name "
                         "can hold"));
  if (name.find('/') != std::string_view::npos || (backslash && name.find('\\') != std::string_view::npos))
    return std::string(T("the remote machine listed a name with a path separator in it, which no file or folder "
                         "name can hold"));
  return {};
}

std::string listedNameProblem(std::string_view folder, std::string_view name) {
  if (folder.empty()) {
    // The top list's names are whole paths ("C:\\", "/").
    if (name.empty() || name.find('\0') != std::string_view::npos) return itemNameProblem(name, false);
    return {};
  }
  // In "/home" the name "a\b" passes as one item; in "C:\Users" it is refused, because joined it
  // would lead into a folder "a".
  return itemNameProblem(name, remoteSep(folder) == "\\");
}

std::string refusedNameNote(std::string_view folder, std::string_view name, refusedOp op) {
  using uitext::T;
  const std::string why = listedNameProblem(folder, name);
  if (why.empty()) return {};
  // A name that is none would leave the note without its subject.
  if (name.empty())
    return std::string(op == refusedOp::open     ? T("An item without a name was not opened.")
                       : op == refusedOp::remove ? T("An item without a name was not deleted.")
                                                 : T("An item without a name was not renamed."));
  const std::string_view form = op == refusedOp::open     ? T("%s was not opened: %s.")
                                : op == refusedOp::remove ? T("%s was not deleted: %s.")
                                                          : T("%s was not renamed: %s.");
  return uitext::FillTexts(form, {shownName(name), why});
}

std::string parentOfRemotePath(std::string_view path) {
  const char s = remoteSep(path)[0];
  std::string_view p = path;
  while (!p.empty() && p.back() == s) p.remove_suffix(1);
  const auto i = p.rfind(s);
  if (i == std::string_view::npos) return {};
  if (i == 0) return s == '/' ? "/" : "";
  std::string parent(p.substr(0, i));
  // "C:\Users" is cut to "C:", which gets its backslash back to name the drive's root; "C:\"
  // itself was trimmed to "C:" and has already returned empty.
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
    // "C:\Us" splits into "C:\" and "Us"; a bare "C:" would not name the root.
    if (r.folder.back() == ':') r.folder += r.sep;
  }
  return r;
}

}  // namespace viewerapp
