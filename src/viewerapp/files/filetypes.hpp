#pragma once
// What this system's file-type databases call a file, asked the way the
// desktop's opener asks them: shared-mime-info (through GIO, which the
// desktops' openers use) by the name, by the first bytes and by both, and
// libmagic (what the plain opener's `file` uses) by the content. The
// opener picks the application from that type, so a file is judged by the
// same databases, not by rules of our own.
#include <string>
#include <string_view>

namespace viewerapp {

struct fileTypes {
  std::string byName;     // shared-mime-info, from the name alone
  std::string byContent;  // shared-mime-info, from the first bytes alone
  std::string byBoth;     // shared-mime-info, from the name and the first bytes together
  std::string magicType;  // libmagic's type of the content
  std::string magicText;  // libmagic's description of the content
  std::string err;        // set when a database could not be asked; the rest is then not to be trusted
};

// Asks both databases about the open file fd (read from its start) under
// the given name. Safe from any thread; the databases are asked one caller
// at a time.
fileTypes lookUpFileTypes(std::string_view name, int fd);

// Whether a type is, or descends from, one of the kinds that run something
// when opened: programs (ELF, MS-DOS/PE), scripts of every interpreter,
// launchers (desktop entries, shortcuts, JNLP), and packages or archives
// that run or install (JAR, MSI, AppImage, Flatpak references and bundles,
// Debian, RPM and Snap packages, disk images of installers).
bool runnableType(std::string_view mime);

// Whether a type says nothing (empty, or the generic byte stream).
bool unknownType(std::string_view mime);

}  // namespace viewerapp
