// The decision on an opened copy of a remote file, made on the saved copy
// by its final name and its content through the system's file-type
// databases: what would run is refused, so is anything with an execute
// permission, anything but a regular file, and a file whose type cannot be
// told; documents are let through. Also the name a copy is saved under.
#include <string>

#include "tests/panes/fixture.hpp"
#include "tests/panes/sample_files.hpp"
#include "viewerapp/files/filetypes.hpp"
#include "viewerapp/files/open_guard.hpp"

namespace panestest {
namespace {

using namespace samplefiles;

class OpenGuard : public PanesTest {};

TEST_F(OpenGuard, TheSavedCopyIsJudgedByItsFinalNameAndContent) {
  enum verdict { opens, runs, unknown };
  struct Case {
    const char* what;
    const char* saved;  // the name the copy is saved under
    std::string content;
    verdict want;
    bool exec = false;
  } cases[] = {
      // The host's "tool.jar " and "tool.jar/" are both saved as "tool.jar".
      {"a JAR under its name", "tool.jar", realJar(), runs},
      {"a JAR under a plain name", "tool", realJar(), runs},
      {"a ZIP with PK only after 64 bytes, named as a JAR", "tool.jar", std::string(64, 'x') + realJar(), runs},
      {"a ZIP with PK only after 64 bytes, without a name that tells", "tool", std::string(64, 'x') + realJar(),
       unknown},
      {"a desktop entry after 64 bytes of comments", "notes.desktop", desktopAfterComments(), runs},
      {"a desktop entry without its extension", "notes", "[Desktop Entry]\nType=Application\nExec=xterm\n", runs},
      {"a shell script under a harmless name", "readme.txt", "#!/bin/sh\necho hello\n", runs},
      {"a script for any interpreter", "run", "#!/usr/bin/somewhere-else\nwhatever\n", runs},
      {"a Python script", "tool", "#!/usr/bin/env python3\nprint(1)\n", runs},
      {"a DOS batch file", "go", "@echo off\r\necho hi\r\n", runs},
      {"an ELF program", "viewer-notes", elfProgram(), runs},
      {"a PE program", "setup", peProgram(), runs},
      {"an installer package by its name", "setup.msi", peProgram(), runs},
      {"an AppImage by its name", "App.AppImage", "text", runs},
      {"a Flatpak reference by its name", "app.flatpakref", "[Flatpak Ref]\nName=x\n", runs},
      {"a Flatpak reference by its content", "app", "[Flatpak Ref]\nName=x\n", runs},
      {"a Debian package by its name", "tool.deb", "!<arch>\ndebian-binary   ", runs},
      {"a text with an execute permission", "notes.txt", "just words\n", runs, true},
      {"bytes of no known kind", "data.bin", noise(300), unknown},
      {"a plain text", "notes.txt", "just words\n", opens},
      {"an empty text", "empty.txt", "", opens},
      {"an image", "photo.png", pngImage(), opens},
      {"a ZIP archive", "archive.zip", storedZip({{"a.txt", "hello"}}, false), opens},
  };
  const fs::path folder = dir / "opened";
  fs::create_directories(folder);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path p = folder / c.saved;
    fs::remove(p);
    writeFile(p, c.content);
    fs::permissions(p, c.exec ? fs::perms::owner_all : (fs::perms::owner_read | fs::perms::owner_write));
    const auto refused = viewerapp::refuseToOpen(p.string());
    switch (c.want) {
      case opens: EXPECT_EQ(refused, std::nullopt); break;
      case runs: EXPECT_EQ(refused, viewerapp::notOpenedNote(c.saved)); break;
      case unknown: EXPECT_EQ(refused, viewerapp::unknownTypeNote(c.saved)); break;
    }
  }
  // What stands at the path is what is judged: a link is not followed, and
  // a missing copy is not opened either.
  writeFile(folder / "real.txt", "words\n");
  fs::create_symlink(folder / "real.txt", folder / "link.txt");
  EXPECT_EQ(viewerapp::refuseToOpen((folder / "link.txt").string()), viewerapp::unknownTypeNote("link.txt"));
  EXPECT_EQ(viewerapp::refuseToOpen((folder / "gone.txt").string()), viewerapp::unknownTypeNote("gone.txt"));
  EXPECT_EQ(viewerapp::unknownTypeNote("x.dat"),
            "x.dat was not opened \u2014 its file type could not be told, so it is only downloaded.");
  // The note names the file as the panes do: "x.dat " is not "x.dat".
  EXPECT_TRUE(viewerapp::unknownTypeNote("x.dat ").starts_with("x.dat\u2423 was not opened"));
  EXPECT_TRUE(viewerapp::notOpenedNote("run\u200b.sh").starts_with("run\\u{200B}.sh was not opened"));
}

TEST_F(OpenGuard, ACopyIsSavedUnderTheNameTheHostsSpellingCameTo) {
  // The quick look before a download uses the same name as the copy.
  for (const char* host : {"tool.jar ", "tool.jar/", "tool.jar", " tool.jar\t", "sub/tool.jar", "C:\\x\\tool.jar"}) {
    SCOPED_TRACE(host);
    EXPECT_EQ(viewerapp::openedCopyName(host), "tool.jar");
    EXPECT_TRUE(viewerapp::launcherName(viewerapp::openedCopyName(host)));
  }
  EXPECT_EQ(viewerapp::openedCopyName("/"), "download.bin");
  EXPECT_FALSE(viewerapp::launcherName(viewerapp::openedCopyName("report.pdf ")));
}

TEST_F(OpenGuard, TheKindsThatRunIncludeWhatDescendsFromThem) {
  // By shared-mime-info's own hierarchy and aliases, and libmagic's names.
  for (const char* t : {"application/x-shellscript", "text/x-python3", "application/vnd.android.package-archive",
                        "application/java-archive", "application/x-theme", "text/x-script.perl",
                        "application/x-dosexec", "application/vnd.flatpak.ref"})
    EXPECT_TRUE(viewerapp::runnableType(t)) << t;
  for (const char* t : {"text/plain", "application/zip", "image/png", "application/pdf", "application/x-zerosize", ""})
    EXPECT_FALSE(viewerapp::runnableType(t)) << t;
}

}  // namespace
}  // namespace panestest
