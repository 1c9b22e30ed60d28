#!/usr/bin/env python3
"""Builds the program's page of open-source notices at build time.

For every component compiled or linked into the program, the licence and
copyright file that Debian installs with it (/usr/share/doc/<package>/copyright)
is copied in full, and every licence text under /usr/share/common-licenses that
those files point to is added once at the end. The page and a C++ source that
embeds it (.incbin) are written to the build folder.

A component whose package or copyright file is missing stops the build: a
notices page that leaves out what the program ships is a defect.
"""
import argparse
import hashlib
import html
import os
import re
import subprocess
import sys

# (name shown, what the program uses it for, candidate Debian packages)
COMPONENTS = [
    ("OpenSSL", "TLS connections, key exchange, sealing and hashes", ["libssl3"]),
    ("OpenH264", "decoding the remote screen (H.264)", ["libopenh264-7", "libopenh264-8", "libopenh264-6"]),
    ("libyuv", "converting and scaling the remote picture", ["libyuv0"]),
    ("SDL2", "windows, input, displays and sound output", ["libsdl2-2.0-0"]),
    ("libX11", "reading keys, the pointer and the desktop's scale from the X server, and pointer shapes",
     ["libx11-6"]),
    ("libXfixes", "hearing of changes of the desktop's clipboard", ["libxfixes3"]),
    ("Cairo", "drawing the interface", ["libcairo2"]),
    ("pixman", "pixel operations under Cairo", ["libpixman-1-0"]),
    ("HarfBuzz", "shaping text", ["libharfbuzz0b"]),
    ("FreeType", "reading the font faces", ["libfreetype6", "libfreetype-dev"]),
    ("libfuse3", "mounting a remote folder as a local drive", ["libfuse3-3", "libfuse3-4"]),
    ("nlohmann/json", "reading and writing JSON", ["nlohmann-json3-dev"]),
    ("pugixml", "reading gateway descriptions (XML)", ["libpugixml1v5"]),
    ("libpng", "PNG images", ["libpng16-16", "libpng16-16t64"]),
    ("libjpeg-turbo", "JPEG images", ["libjpeg62-turbo"]),
    ("zlib", "compression under PNG and other formats", ["zlib1g"]),
    ("fmt", "formatting text", ["libfmt9", "libfmt10", "libfmt8"]),
    ("Boost", "small containers compiled into the interface code (header-only parts)",
     ["libboost1.74-dev", "libboost-dev"]),
    ("Inter", "the typeface that the product's font family VYR Sans is made from "
              "(narrowed to 92 % of its width)", ["fonts-inter"]),
]

# Boost's copyright file lists thousands of files; only the licence itself
# applies to the header-only parts compiled in.
EXTRACT_LICENSE = {"Boost": "BSL-1.0"}

COMMON = "/usr/share/common-licenses/"


def dpkg_version(pkg):
    try:
        out = subprocess.run(["dpkg-query", "-W", "-f=${Status}\t${Version}", pkg],
                             capture_output=True, text=True, check=False)
    except FileNotFoundError:
        return None
    if out.returncode != 0 or "\t" not in out.stdout:
        return None
    status, version = out.stdout.split("\t", 1)
    if "installed" not in status.split():
        return None
    return version.strip()


def upstream(version):
    v = version.split(":", 1)[-1]
    if "-" in v:
        v = v.rsplit("-", 1)[0]
    return re.sub(r"[+~.](dfsg|ds)\d*$", "", v)


def find(candidates):
    for pkg in candidates:
        path = f"/usr/share/doc/{pkg}/copyright"
        ver = dpkg_version(pkg)
        if ver and os.path.isfile(path):
            return pkg, ver, path
    return None


def standalone_license(text, name):
    for para in re.split(r"\n\s*\n", text):
        if para.startswith(f"License: {name}\n"):
            return para
    return None


STYLE = """
:root { color-scheme: light dark; --bg: #f4f7fa; --fg: #102a43; --muted: #637385; --card: #ffffff;
        --line: #dde5ec; --accent: #0b6f9f; }
@media (prefers-color-scheme: dark) {
  :root { --bg: #0b2238; --fg: #e8e9ee; --muted: #9eb1c2; --card: #102d48; --line: #244863; --accent: #1096d7; }
}
body { margin: 0; background: var(--bg); color: var(--fg); font: 15px/1.5 system-ui, sans-serif; }
main { max-width: 60rem; margin: 0 auto; padding: 2rem 1.25rem 4rem; }
h1 { font-size: 1.6rem; margin: 0 0 .5rem; }
h2 { font-size: 1.15rem; margin: 2rem 0 .75rem; }
p { color: var(--muted); }
details { background: var(--card); border: 1px solid var(--line); border-radius: 10px; margin: .5rem 0;
          padding: .5rem .9rem; }
summary { cursor: pointer; font-weight: 600; }
summary .ver { color: var(--muted); font-weight: 400; }
.use { margin: .25rem 0 .5rem; }
pre { white-space: pre-wrap; word-break: break-word; font: 12.5px/1.45 ui-monospace, monospace;
      border-top: 1px solid var(--line); padding-top: .6rem; }
a { color: var(--accent); }
"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--html", required=True)
    ap.add_argument("--cpp", required=True)
    args = ap.parse_args()

    sections = []
    referenced = []
    missing = []
    for name, use, candidates in COMPONENTS:
        found = find(candidates)
        if not found:
            missing.append(f"{name} ({' or '.join(candidates)})")
            continue
        pkg, ver, path = found
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        if name in EXTRACT_LICENSE:
            lic = standalone_license(text, EXTRACT_LICENSE[name])
            if not lic:
                missing.append(f"{name} (no {EXTRACT_LICENSE[name]} text in {path})")
                continue
            text = lic
        for ref in re.findall(r"/usr/share/common-licenses/([A-Za-z0-9.+-]+?)\.?(?=[\s'\"),;]|$)", text):
            if os.path.isfile(COMMON + ref) and ref not in referenced:
                referenced.append(ref)
        sections.append(
            f'<details id="{html.escape(re.sub(r"[^a-z0-9]+", "-", name.lower()))}">'
            f'<summary>{html.escape(name)} <span class="ver">{html.escape(upstream(ver))}</span></summary>\n'
            f'<p class="use">Used for {html.escape(use)}. Notices as distributed with the Debian package '
            f'{html.escape(pkg)} {html.escape(ver)}.</p>\n'
            f"<pre>{html.escape(text.rstrip())}</pre></details>\n")
    if missing:
        sys.stderr.write("notices: missing licence files for: " + ", ".join(missing) + "\n")
        return 1

    appendix = []
    for ref in sorted(referenced):
        with open(COMMON + ref, encoding="utf-8", errors="replace") as f:
            text = f.read()
        appendix.append(f'<details id="licence-{html.escape(ref.lower())}"><summary>{html.escape(ref)}</summary>\n'
                        f"<pre>{html.escape(text.rstrip())}</pre></details>\n")

    page = (
        '<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n'
        '<meta name="viewport" content="width=device-width, initial-scale=1">\n'
        "<title>Open-source notices \u2014 VYR Viewer</title>\n"
        f"<style>{STYLE}</style>\n</head>\n<body>\n<main>\n"
        "<h1>Open-source notices</h1>\n"
        "<p>VYR Viewer contains open-source software from the projects listed below. Their licences "
        "and notices are reproduced here in full, as those licences require. The list is generated when "
        "the program is built, from the components actually built into it.</p>\n"
        "<h2>Components</h2>\n" + "".join(sections) +
        "<h2>Licence texts referred to above</h2>\n" + "".join(appendix) +
        "</main>\n</body>\n</html>\n")
    data = page.encode("utf-8")

    os.makedirs(os.path.dirname(os.path.abspath(args.html)), exist_ok=True)
    tmp = args.html + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, args.html)

    digest = hashlib.sha256(data).hexdigest()
    cpp = f"""// Generated by src/brand/make_notices.py: the notices page as read-only data.
// third-party-licenses.html sha256 {digest}
#include <cstddef>
__asm__(".section .rodata.vyr_notices,\\"a\\",@progbits\\n"
        ".balign 16\\n.globl vyr_notices_data\\nvyr_notices_data:\\n"
        ".incbin \\"{os.path.abspath(args.html)}\\"\\n"
        ".globl vyr_notices_end\\nvyr_notices_end:\\n"
        ".previous\\n");
extern "C" {{
extern const char vyr_notices_data[];
extern const char vyr_notices_end[];
}}
namespace brand::notices_embedded {{
const char* begin() {{ return vyr_notices_data; }}
std::size_t size() {{ return static_cast<std::size_t>(vyr_notices_end - vyr_notices_data); }}
}}  // namespace brand::notices_embedded
"""
    tmp = args.cpp + ".tmp"
    with open(tmp, "w") as f:
        f.write(cpp)
    os.replace(tmp, args.cpp)
    return 0


if __name__ == "__main__":
    sys.exit(main())
