#!/usr/bin/env python3
"""scripts/check-layers against copies of src/viewerapp/ with one include
added: an include against the order must fail the check and be named by
file and line, whether it sits in a header or a source; one along the order
must pass. The tree itself must pass too.

Usage: check_layers_test.py <source root>
"""
import pathlib
import shutil
import subprocess
import sys
import tempfile

root = pathlib.Path(sys.argv[1]).resolve()
checker = root / "scripts" / "check-layers"
views = "src/viewerapp/views"

# (what the case shows, file the include is added to, the include, whether the check passes)
CASES = [
    ("a card's source includes the page", f"{views}/cards/chat_view.cpp",
     '#include "viewerapp/views/page/sessionpage.hpp"', False),
    ("a panel's source includes the page", f"{views}/panels/auto_slider.cpp",
     '#include "viewerapp/views/page/sessionpage.hpp"', False),
    ("a file view's source includes the dialogs beside it", f"{views}/files/pane_view.cpp",
     '#include "viewerapp/views/dialogs/dialogs.hpp"', False),
    ("a dialog's source includes a file view's header", f"{views}/dialogs/dialogs_files.cpp",
     '#include "viewerapp/views/files/pane_view.hpp"', False),
    ("common's source includes a folder above it", f"{views}/common/draw.cpp",
     '#include "viewerapp/views/panels/session_controls.hpp"', False),
    ("the top's source includes a folder", f"{views}/ui.cpp",
     '#include "viewerapp/views/common/draw.hpp"', False),
    ("a panel's header includes the page", f"{views}/panels/session_controls.hpp",
     '#include "viewerapp/views/page/sessionpage.hpp"', False),
    ("the link's source includes the session", "src/viewerapp/links/conn.cpp",
     '#include "viewerapp/session/peer_text.hpp"', False),
    ("the link's source includes the files", "src/viewerapp/links/conn.cpp",
     '#include "viewerapp/files/dirlist.hpp"', False),
    ("the link's source includes its own folder", "src/viewerapp/links/conn.cpp",
     '#include "viewerapp/links/refusal.hpp"', True),
    ("a page source includes the folders below it", f"{views}/page/body.cpp",
     '#include "viewerapp/views/panels/session_controls.hpp"', True),
    ("a card's source includes common and the top", f"{views}/cards/tunnel_view.cpp",
     '#include "viewerapp/views/common/placement.hpp"\n#include "viewerapp/views/frame.hpp"', True),
    ("the top's source includes a file record", f"{views}/ui.cpp",
     '#include "viewerapp/views/files/sort.hpp"', True),
]


def run(tree):
    r = subprocess.run([sys.executable, str(checker), str(tree)], capture_output=True, text=True)
    return r.returncode, r.stdout + r.stderr


failures = []
with tempfile.TemporaryDirectory() as tmp:
    tree = pathlib.Path(tmp)
    shutil.copytree(root / "src" / "viewerapp", tree / "src" / "viewerapp")
    code, out = run(tree)
    if code != 0:
        failures.append(f"the tree as it is fails the check:\n{out}")
    for what, rel, line, passes in CASES:
        path = tree / rel
        before = path.read_text()
        at = len(before.splitlines()) + 1
        path.write_text(before + line + "\n")
        code, out = run(tree)
        path.write_text(before)
        if passes and code != 0:
            failures.append(f"{what}: the check fails where it should pass:\n{out}")
        if not passes and (code != 1 or f"{rel}:{at}:" not in out):
            failures.append(f"{what}: the check does not name {rel}:{at} (exit {code}):\n{out}")
for f in failures:
    print(f)
if failures:
    sys.exit(1)
print(f"check_layers_test: {len(CASES)} cases and the tree as it is")
