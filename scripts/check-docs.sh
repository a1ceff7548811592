#!/usr/bin/env bash
# Fails when a document names a file or a symbol that the tree no longer has, one line for
# each: "document:line: `name` not found". Run by scripts/test.sh before the builds.
#
# The documents: README.md, docs/*.md and man/*.1. What counts as a name there:
# - in Markdown, what stands between backticks outside the blocks of commands, the targets
#   of links, and in the blocks of commands every word that starts with a folder of the top
#   of the tree (scripts/test.sh, fuzz/corpus);
# - in a manual page, what a font macro (.B, .I, .BR, ...) or a font escape sets, and in its
#   examples (.EX to .EE) the words that start with a folder of the top of the tree.
# A name is a path when it has a / or ends in .h, .cpp, .inc, .sh, .md, .py, .json or .1: it
# must exist relative to the top of the tree, relative to the document, or as the name of a
# file or folder somewhere in the tree (a * in it matches as in the shell); a link's #anchor
# must be a heading of its document. It is a symbol when it is CamelCase or Foo::Bar, with
# or without its arguments, letters and a number (the object name Form1) or snake_case (a
# library of the build): each of its parts must occur as a word in one and the same source
# file or CMakeLists.txt. An absolute path, a path in the home folder, an address, a name
# with a <placeholder> in it and a path into one of the build folders that CMakePresets.json
# names name nothing in the tree; nor do the few names in ALLOWED below. Build trees (any
# folder with a CMakeCache.txt), run/ and out/ are not part of the tree.
#
# python3 is there once scripts/install-deps.sh has run (python3-pyatspi needs it).
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 - "$@" <<'PYTHON'
import fnmatch
import json
import os
import re
import sys

# Tokens that look like a path or a symbol but name nothing of the code: places the
# programs make or use at run time, what a peer sends, and files that builds and packaging
# write. Each is allowed wherever it stands.
ALLOWED = {
    # Folders the Server makes below its working directory, and scripts/run.sh's.
    "downloads/", "downloads/.incoming/", ".incoming/", "run/", "run/downloads/",
    # Names a peer sends, as docs/faults.md quotes them.
    "../x", "a/b/c", "a/..", "dir/", "linked/x", "downloads/x",
    # What installs and packaging write.
    "out/", "bin/", "libexec/line-transfer/", "../line-transfer_1.0.0_amd64.deb",
    # Units and rates in texts the programs show.
    "GiB/s",
    # The events of inotify that a watcher of downloads/ sees.
    "moved_to", "close_write",
}

TOP = os.getcwd()
SKIPPED_DIRS = {".git", "run", "out"}
PATH_ENDINGS = (".h", ".cpp", ".inc", ".sh", ".md", ".py", ".json", ".1")
SOURCE_ENDINGS = (".h", ".cpp", ".inc", "CMakeLists.txt", ".cmake")
WORD = r"[A-Za-z_][A-Za-z0-9_]*"
SYMBOL = re.compile(rf"^~?{WORD}(::~?{WORD})*$")
CAMEL = re.compile(r"[a-z0-9][A-Z]")
LINK = "link:"


def tree_files():
    files = []
    for folder, dirs, names in os.walk(TOP):
        dirs[:] = [d for d in dirs if d not in SKIPPED_DIRS
                   and not os.path.exists(os.path.join(folder, d, "CMakeCache.txt"))]
        for name in names:
            files.append(os.path.relpath(os.path.join(folder, name), TOP))
    return sorted(files)


FILES = tree_files()
FOLDERS = set()
for f in FILES:
    while f:
        f = os.path.dirname(f)
        FOLDERS.add(f)
BASENAMES = {os.path.basename(f) for f in FILES}
FOLDER_NAMES = {os.path.basename(f) for f in FOLDERS}
TOP_FOLDERS = {f.split("/")[0] for f in FILES if "/" in f}
SOURCES = {}
for f in FILES:
    if f.endswith(SOURCE_ENDINGS):
        with open(f, encoding="utf-8", errors="replace") as text:
            SOURCES[f] = text.read()


# The build folders of CMakePresets.json: what lies in them is made by a build.
with open("CMakePresets.json", encoding="utf-8") as presets:
    BUILD_DIRS = tuple(
        p["binaryDir"].replace("${sourceDir}/", "").rstrip("/") + "/"
        for p in json.load(presets)["configurePresets"] if "binaryDir" in p)


def names_nothing_in_tree(token):
    return (token.startswith(("/", "~", "$", "#")) or "://" in token or "<" in token
            or token.startswith(BUILD_DIRS) or token in ALLOWED)


def anchors(markdown):
    """The anchors of a Markdown file's headings, as GitHub makes them."""
    with open(markdown, encoding="utf-8") as text:
        headings = re.findall(r"^#+\s+(.*?)\s*$", text.read(), re.M)
    return {re.sub(r"[^\w\- ]", "", h.lower()).replace(" ", "-") for h in headings}


def link_exists(target, document):
    path, _, anchor = target.partition("#")
    if not path_exists(path, document):
        return False
    markdown = os.path.normpath(os.path.join(os.path.dirname(document), path)) if path else document
    return not anchor or not markdown.endswith(".md") or anchor in anchors(markdown)


def path_exists(token, document):
    path = token.rstrip("/")
    if not path:
        return True
    here = os.path.normpath(os.path.join(os.path.dirname(document), path))
    candidates = [os.path.normpath(path), here]
    if any(c in FILES or c in FOLDERS for c in candidates):
        return True
    if any(ch in path for ch in "*?["):
        return any(fnmatch.fnmatchcase(f, c) for c in candidates for f in FILES) or any(
            fnmatch.fnmatchcase(b, path) for b in BASENAMES)
    return "/" not in path and (path in BASENAMES or path in FOLDER_NAMES)


def symbol_exists(token):
    parts = [p.lstrip("~") for p in token.split("::")]
    words = [re.compile(rf"\b{re.escape(p)}\b") for p in parts]
    return any(all(w.search(text) for w in words) for text in SOURCES.values())


def is_path(token):
    if re.search(r"\s", token):
        return False
    return "/" in token or token.endswith(PATH_ENDINGS) or re.match(r"^[\w.-]+\.\*$", token)


def as_symbol(token):
    """The symbol a token names (its arguments dropped), or None when it names none: Foo::Bar,
    CamelCase, letters and a number (the object names Form1, lbl1), and snake_case (the
    build's libraries)."""
    head = re.sub(r"\(.*\)$", "", token)
    if not SYMBOL.match(head):
        return None
    if "::" in head or (CAMEL.search(head) and head[0].isalpha()):
        return head
    if re.match(r"^[A-Za-z]{3,}[0-9]+$", head) or re.match(r"^[a-z0-9]+(_[a-z0-9]+)+$", head):
        return head
    return None


def in_tree(word):
    """A word of a command that starts with a folder of the top of the tree."""
    word = word.strip("\"'();,|")
    return "/" in word and word.split("/")[0] in TOP_FOLDERS and not names_nothing_in_tree(word)


def check_token(token, document):
    if token.startswith(LINK):
        target = token[len(LINK):]
        return "://" in target or target.startswith("mailto:") or link_exists(target, document)
    token = token.strip()
    if not token or names_nothing_in_tree(token):
        return True
    if is_path(token):
        return path_exists(token, document)
    symbol = as_symbol(token)
    if symbol:
        return symbol_exists(symbol)
    # A command or a text with words: its words that lead into the tree.
    return all(path_exists(w.strip("\"'();,|"), document)
               for w in token.split() if in_tree(w))


def paragraph_names(lines):
    """Code spans and link targets of a paragraph, which may run over its line breaks."""
    first = lines[0][0]
    text = "\n".join(line for _, line in lines)
    for match in re.finditer(r"(`+)(.+?)\1|\]\(([^)\s]+)\)", text, re.S):
        number = first + text.count("\n", 0, match.start())
        if match.group(2) is not None:
            yield number, " ".join(match.group(2).split())
        else:
            yield number, LINK + match.group(3)


def markdown_names(text):
    fenced = False
    paragraph = []
    for number, line in enumerate(text.splitlines(), 1):
        if line.lstrip().startswith("```"):
            fenced = not fenced
            yield from paragraph_names(paragraph) if paragraph else ()
            paragraph = []
            continue
        if fenced:
            for word in line.split():
                if in_tree(word):
                    yield number, word.strip("\"'();,|")
        elif line.strip():
            paragraph.append((number, line))
        elif paragraph:
            yield from paragraph_names(paragraph)
            paragraph = []
    yield from paragraph_names(paragraph) if paragraph else ()


def roff_text(text):
    text = text.replace(r"\-", "-").replace(r"\e", "\\").replace(r"\(aq", "'")
    return re.sub(r"\\[&|^]", "", text)


def roff_arguments(rest):
    return [a[1:-1] if a.startswith('"') else a for a in re.findall(r'"[^"]*"|\S+', rest)]


def man_names(text):
    example = False
    for number, line in enumerate(text.splitlines(), 1):
        if line.startswith(".EX"):
            example = True
            continue
        if line.startswith(".EE"):
            example = False
            continue
        line = roff_text(line)
        if example:
            for word in line.split():
                if in_tree(word):
                    yield number, word.strip("\"'();,|")
            continue
        macro = re.match(r"^\.(B|I|BR|RB|IR|RI|BI|IB)\s+(.*)$", line)
        if macro:
            arguments = roff_arguments(macro.group(2))
            if macro.group(1) in ("B", "I"):
                arguments = [" ".join(arguments)]
            for argument in arguments:
                yield number, argument
        for span in re.findall(r"\\f[BI](.*?)\\f[RP]", line):
            yield number, span


def documents():
    found = ["README.md"]
    found += sorted(os.path.join("docs", f) for f in os.listdir("docs") if f.endswith(".md"))
    found += sorted(os.path.join("man", f) for f in os.listdir("man") if f.endswith(".1"))
    return found


dangling = 0
checked = 0
for document in documents():
    with open(document, encoding="utf-8") as text:
        content = text.read()
    names = man_names(content) if document.endswith(".1") else markdown_names(content)
    for number, name in names:
        checked += 1
        if not check_token(name, document):
            print(f"{document}:{number}: `{name.removeprefix(LINK)}` not found")
            dangling += 1

if dangling:
    print(f"check-docs: {dangling} names in the documents are not in the tree")
    sys.exit(1)
print(f"check-docs: every file and symbol the documents name is in the tree ({checked} names)")
PYTHON
