#!/usr/bin/env python3
"""Every text the program shows in the user's language has a row in the
translation tables: a text without one shows in English in every language.

A shown text is looked up by its English words, but not always where it is
written: a label looks its text up when it is drawn, a session's state keeps
its text until the tab draws it, a function returns the key its caller looks
up. So the check reads, in every source file outside the tables:
  - the texts of T("...") and of every call that hands its text on to be
    shown (SINKS below: a label, a button, a dialog's heading, a session's
    state, a pane's note, ...), literals and the named constants
    (kSomething = "...") given to them, in either branch of a choice;
  - the labels of the buttons a dialog lists ({&button, "Label"});
  - the texts given to the shown members of a result (MEMBERS below);
  - every text a function returns when its result is looked up, T(f(...)).
A label made .verbatim() shows its text as it is, and is left out.
Also checks itself: made-up sources with a text no table holds must be
found, and the same with keys that are there must not.

Usage: looked_up_keys_test.py <source root>
"""
import pathlib
import re
import sys

TABLES = ["src/uitext/main_table.cpp", "src/uitext/session_table.cpp", "src/uitext/checks_table.cpp",
          "src/uitext/home_table.cpp", "src/uitext/files_table.cpp"]
LITERALS = r'((?:"(?:[^"\\]|\\.)*"\s*)+)'

# Calls whose texts are shown looked up (by the last part of their name, or
# as written with the namespace named): every literal and named constant
# among their arguments is such a text.
SINKS = {
    # The lookups themselves, and the fills of a looked-up format.
    "T", "lookedUp", "testText", "inLanguage",
    # A session's state and its other words, kept until the tab draws them.
    "setState", "setStateLocked", "endRefused", "notePane", "setDriveMsg", "failDialWith", "noteHostAway",
    # The labels, buttons and headings of the views.
    "vyrLabel", "vyrLabelOne", "vyrButton", "vyrSquareButtonSized", "vyrKicker", "vyrEmptyState", "vyrEditor",
    "vyrHomeEditor", "vyrHomeButton", "vyrRailButton", "vyrErrorCard", "vyrNoteCard", "lbl",
    "draw::text", "draw::button", "dlg::hdr", "textChip", "heading", "caption", "actionButton", "toggleButton",
    "unavailableButton", "prioChip", "Chip", "navEntry", "pageHeading", "Small", "barGroup", "note",
    "showToastFor", "failText", "pillTag", "label", "chip", "heading", "countsSaid",
    # What a path search says while it runs (the tab shows it beside "relay").
    "status", "say",
}

# Calls that only wrap the text they are given: their arguments are read as
# the caller's.
TRANSPARENT = {"string", "string_view", "move", "displaySafe"}

# Members of a result that the views show looked up: a literal given to one
# (out.note = "...") in a package of the interface is a shown text.
MEMBERS = {"note", "detail", "errMsg", "tunErr", "resumeNote"}
INTERFACE = {"viewerapp", "desk", "grantui", "vyrkit", "uikit"}

# Texts looked up that read alike in every language: an example address, a
# key combination.
ALIKE = {"name@example.com", "Ctrl+Alt+Del"}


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


def keys(root):
    found = set()
    for t in TABLES:
        for m in re.finditer(r"\{\s*" + LITERALS + r",\s*\{", (root / t).read_text()):
            found.add(joined(m.group(1)))
    return found


def without_comments(source):
    """The source with its comments blanked (lines and string literals kept)."""
    out, i, n = [], 0, len(source)
    while i < n:
        c = source[i]
        if c == '"' or (c == "'" and not (i > 0 and source[i - 1].isalnum())):
            j = i + 1
            while j < n and source[j] != c and source[j] != "\n":
                j += 2 if source[j] == "\\" else 1
            out.append(source[i:j + 1])
            i = j + 1
        elif source.startswith("//", i):
            j = source.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif source.startswith("/*", i):
            j = source.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", source[i:j]))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def closing(source, at):
    """The index just past the bracket that closes the one at `at`."""
    pairs = {"(": ")", "{": "}", "[": "]"}
    stack, i, n = [], at, len(source)
    while i < n:
        c = source[i]
        if c == '"' or (c == "'" and not source[i - 1].isalnum()):
            j = i + 1
            while j < n and source[j] != c:
                j += 2 if source[j] == "\\" else 1
            i = j + 1
            continue
        if c in pairs:
            stack.append(pairs[c])
        elif stack and c == stack[-1]:
            stack.pop()
            if not stack:
                return i + 1
        i += 1
    return n


CALL = re.compile(r"((?:\w+::)*)([A-Za-z_]\w*)\s*(?:<[^<>()]*>)?\s*\(")


def texts_in(args, constants):
    """(offset, text) of the texts an argument list gives: literal runs and
    named constants at its own level or inside braces and transparent calls,
    not inside other calls (a sink among them is read on its own)."""
    out, i, n = [], 0, len(args)
    while i < n:
        c = args[i]
        if c == '"':
            m = re.compile(LITERALS).match(args, i)
            # A text compared with is no text shown.
            compared = re.search(r"[=!]=\s*$", args[:i]) or re.match(r"\s*[=!]=", args[m.end():])
            if not compared:
                out.append((i, joined(m.group(1))))
            i = m.end()
            continue
        if c == "'" and not (i > 0 and args[i - 1].isalnum()):
            i = closing(args, i) if False else args.find("'", i + 2) + 1
            continue
        m = CALL.match(args, i)
        if m and (i == 0 or not (args[i - 1].isalnum() or args[i - 1] == "_")):
            paren = args.index("(", m.start(2))
            end = closing(args, paren)
            if m.group(2) in TRANSPARENT:
                out += [(i + o, t) for o, t in texts_in(args[paren + 1:end - 1], constants)]
            i = end
            continue
        m = re.compile(r"\bk[A-Z]\w*\b").match(args, i)
        if m and (i == 0 or not (args[i - 1].isalnum() or args[i - 1] in "_:.>")):
            for t in constants.get(m.group(0), ()):
                out.append((i, t))
            i = m.end()
            continue
        m = re.compile(r"[A-Za-z_]\w*").match(args, i)
        i = m.end() if m else i + 1
    return out


def constants_of(sources):
    """Every constant defined as a literal text, by name: kName = "..."."""
    found = {}
    for source in sources:
        for m in re.finditer(r"\b(k[A-Z]\w*)(?:\[\])?\s*(?:=|\{)\s*" + LITERALS, source):
            found.setdefault(m.group(1), set()).add(joined(m.group(2)))
    return found


def returned_texts(sources, name, near):
    """The literals returned in the bodies of the functions of that name,
    defined in the package folder `near` (a name qualified with a namespace:
    in the folder of that name)."""
    out = []
    for path, source in sources.items():
        if near not in path.parts:
            continue
        for m in re.finditer(r"\b" + re.escape(name) + r"\s*\([^;{}()]*(?:\([^()]*\)[^;{}()]*)*\)\s*"
                             r"(?:const\s*)?(?:noexcept\s*)?(?:->\s*[\w:<>]+\s*)?\{", source):
            body = source[m.end() - 1:closing(source, m.end() - 1)]
            for r in re.finditer(r"\breturn\s+" + LITERALS, body):
                out.append(joined(r.group(1)))
    return out


def shown_texts(source, constants, all_sources, package):
    """(line, text, how) of every text the source hands on to be shown
    (package: the source's package folder)."""
    out = []

    def line(at):
        return source.count("\n", 0, at) + 1

    for m in CALL.finditer(source):
        name = m.group(2)
        if m.start() > 0 and (source[m.start() - 1].isalnum() or source[m.start() - 1] in "_~"):
            continue
        if name not in SINKS and not any(s.endswith("::" + name) and m.group(1).endswith(s[:-len(name)])
                                         for s in SINKS):
            continue
        # A declaration or definition of the sink itself is no call.
        before = source[max(0, m.start() - 40):m.start()]
        if re.search(r"(?:\b(?:void|auto|Dimensions|LabelWidget|string|string_view|bool|int)\b[\s&*]*|::)$",
                     before) and not re.search(r"(?:return|=|\(|,)\s*[\w:]*$", before):
            continue
        paren = source.index("(", m.start(2))
        end = closing(source, paren)
        if re.match(r"\s*\.\s*verbatim\s*\(", source[end:]):
            continue
        args = source[paren + 1:end - 1]
        for at, text in texts_in(args, constants):
            out.append((line(paren + 1 + at), text, name + "(…)"))
        # A looked-up result of a function: what that function returns.
        if name == "T":
            f = re.match(r"\s*(?:(\w+)::)?(\w+)\s*\(", args)
            if f and f.group(2) not in TRANSPARENT and f.group(2) != "T":
                for text in returned_texts(all_sources, f.group(2), f.group(1) or package):
                    out.append((line(paren), text, f"T({f.group(2)}(…))"))
    # The buttons a dialog lists: {&button, "Label", ...}.
    # Not a pair or a label of data ({&theme, "A"}), nor the list of a loop.
    for m in re.finditer(r"\{\s*&[\w.\->\[\]]+\s*,\s*" + LITERALS, source):
        start = source.rfind("\n", 0, m.start()) + 1
        if re.search(r"\w$", source[:m.start()]) or re.search(r"\bfor\s*\(.*:\s*\{", source[start:m.start()]):
            continue
        out.append((line(m.start(1)), joined(m.group(1)), "{&button, …}"))
    # Shown members given a literal.
    for m in [] if package not in INTERFACE else re.finditer(r"[.>](" + "|".join(sorted(MEMBERS)) + r")\s*=\s*" + LITERALS, source):
        out.append((line(m.start(2)), joined(m.group(2)), "." + m.group(1) + " ="))
    return out


def unknown(text, known):
    return text not in known and text not in ALIKE and re.search(r"[A-Za-z]", text)


def missing(source, known):
    """(line, text, how) of every shown text of a made-up source with no row."""
    source = without_comments(source)
    here = pathlib.Path("src/viewerapp/made_up.cpp")
    return [(l, t, how) for l, t, how in shown_texts(source, constants_of([source]), {here: source}, "viewerapp")
            if unknown(t, known)]


def self_check(known):
    """The check finds what it is for, and nothing where a row is there."""
    absent = "no such text anywhere in the tables"
    cases = [
        'x = T("{t}");',
        'x = uitext::T("{t}");',
        'setState(stError, "{t}");',
        'app->setStateLocked(stError, std::string("{t}"));',
        'endRefused(stDeclined, ok ? "Connect" : "{t}");',
        'inline constexpr std::string_view kWhat = "{t}";\nvoid f() {{ a.setState(stError, std::string(kWhat)); }}',
        'col.add(draw::text(u, "{t}", vp.muted, 12));',
        'col.buttons(u, {{{{&u.logCopyBtn, "{t}"}}}}, {{}});',
        'out.note = "{t}";',
        'std::string_view why(int c) {{ switch (c) {{ case 1: return "{t}"; }} return "Connect"; }}\n'
        'auto s = T(why(2));',
    ]
    for case in cases:
        found = missing(case.format(t=absent), known)
        assert [t for _, t, _ in found] == [absent], (case, found)
        assert missing(case.format(t="Connect"), known) == [], case
    # A label drawn as it is, a log line, a text compared with and a pair
    # of a loop are not looked up.
    for case in ['x = vyrkit::vyrLabel(th, "{t}", c, 0, 12).verbatim();', 'logf("{t}");',
                 'x = draw::text(u, "Connect", c, 1, a == "{t}");',
                 'for (auto [b, w] : {{std::pair{{&u.a, "{t}"}}, {{&u.b, "{t}"}}}}) {{}}']:
        assert missing(case.format(t=absent), known) == [], case


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    known = keys(root)
    if len(known) < 500:
        sys.exit(f"only {len(known)} keys read from the tables: the tables' form changed, the check cannot be made")
    self_check(known)
    paths = [p for p in sorted((root / "src").rglob("*")) if p.suffix in (".cpp", ".hpp")
             and p.relative_to(root / "src").parts[0] not in ("uitext",) and "demo-host" not in p.parts]
    sources = {p.relative_to(root): without_comments(p.read_text()) for p in paths}
    constants = constants_of(sources.values())
    failures = []
    for path, source in sources.items():
        for line, text, how in shown_texts(source, constants, sources, path.parts[1]):
            if unknown(text, known):
                failures.append(f"{path}:{line}: {how} {text!r}")
    if failures:
        print("shown in the user's language, but no table has a row for it (it shows in English in every language):")
        print("\n".join(sorted(set(failures))))
        sys.exit(1)
    print(f"every shown text has a row ({len(known)} keys)")


if __name__ == "__main__":
    main()
