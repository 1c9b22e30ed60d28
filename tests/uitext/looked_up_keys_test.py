#!/usr/bin/env python3
"""Every text the code looks up by its English words, T("..."), has a row in
the translation tables: a text looked up without one shows in English in
every language. Also checks itself: a made-up call with a text no table
holds must be found, and one with a key that is there must not.

Usage: looked_up_keys_test.py <source root>
"""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1]).resolve()
TABLES = ["src/uitext/main_table.cpp", "src/uitext/session_table.cpp", "src/uitext/checks_table.cpp",
          "src/uitext/home_table.cpp", "src/uitext/files_table.cpp"]
LITERALS = r'((?:"(?:[^"\\]|\\.)*"\s*)+)'


def unescape(text):
    """The text of a C++ string literal's body (no raw strings here)."""
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c != "\\" or i + 1 == len(text):
            out.append(c)
            i += 1
            continue
        n = text[i + 1]
        if n == "u":
            out.append(chr(int(text[i + 2:i + 6], 16)))
            i += 6
        elif n == "U":
            out.append(chr(int(text[i + 2:i + 10], 16)))
            i += 10
        elif n == "x":
            digits = re.match(r"[0-9a-fA-F]+", text[i + 2:]).group(0)
            out.append(chr(int(digits, 16)))
            i += 2 + len(digits)
        else:
            out.append({"n": "\n", "t": "\t", "r": "\r"}.get(n, n))
            i += 2
    return "".join(out)


def joined(literals):
    return "".join(unescape(s) for s in re.findall(r'"((?:[^"\\]|\\.)*)"', literals))


def keys():
    found = set()
    for t in TABLES:
        for m in re.finditer(r"\{\s*" + LITERALS + r",\s*\{", (root / t).read_text()):
            found.add(joined(m.group(1)))
    return found


def missing(source, known):
    """(line, text) of every T("...") in the source whose text has no row."""
    out = []
    for m in re.finditer(r"\bT\(\s*" + LITERALS + r"\)", source):
        text = joined(m.group(1))
        if text not in known:
            out.append((source.count("\n", 0, m.start()) + 1, text))
    return out


known = keys()
if len(known) < 500:
    sys.exit(f"only {len(known)} keys read from the tables: the tables' form changed, the check cannot be made")

# The check itself.
assert missing('x = T("no such text anywhere in the tables");', known) == [(1, "no such text anywhere in the tables")]
assert missing('x = uitext::T("Connect");', known) == []

failures = []
for path in sorted((root / "src").rglob("*.cpp")):
    if "uitext" in path.relative_to(root / "src").parts[:1]:
        continue
    for line, text in missing(path.read_text(), known):
        failures.append(f"{path.relative_to(root)}:{line}: {text!r}")
if failures:
    print("looked up, but no table has a row for it (it shows in English in every language):")
    print("\n".join(failures))
    sys.exit(1)
print(f"every looked-up text has a row ({len(known)} keys)")
