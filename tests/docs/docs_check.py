#!/usr/bin/env python3
"""Holds the README and fcsview's man page to the program and the tree.

Usage: docs_check.py FCSVIEW SOURCE_DIR

The options are those `fcsview --help` lists and the formats those of
`fcsview --list-formats`, read from the built program each run. Fails, with
one line for each finding, when

- the man page's OPTIONS lack an option of --help, or give one it does not
  have; its SYNOPSIS, its EXAMPLES or its text name an option fcsview does
  not have; the formats of its --to differ from --list-formats; its SYNOPSIS
  leaves out a way of running fcsview (MODES below);
- the README names an option fcsview does not have (in a command of fcsview,
  or alone in backticks), a format of --to or an extension of -o that it
  does not write, or the formats table of --to differs from --list-formats;
- a script of the tree run in the README is not given an option it names;
- the README names a path of the tree that is not there.
"""

import fnmatch
import glob
import os
import re
import shlex
import subprocess
import sys

# The ways of running fcsview that its SYNOPSIS shows, each a line of its own.
MODES = ["--to", "-o", "-d", "--identify", "--check", "--scan", "--files-from"]

# Options named alone in the README that belong to other programs, with the
# file of the tree that takes them (None: a system program's).
FOREIGN_OPTIONS = {
    "-m": None,  # file(1)
    "--mime-type": None,  # file(1)
    "--extension": None,  # file(1)
    "--fix": "scripts/check-format.sh",
    "--fcsview": "python/bench/rows_bench.py",
    "--quick": "bench/damage/damage_study.cpp",
}
# Options of other programs in the man page's text.
MAN_FOREIGN_OPTIONS = {"--mime-type", "--extension"}

# Paths that are made by a build or a script, not kept in the tree, and
# those of an installation that begin as a folder of the tree does.
BUILT_PATHS = ("build/", "build-web/", "build-bench/", "build-deb/", "build-chroot", "dist/")
INSTALLED_PATHS = ("include/fcshost/", "include/fcscheck/")

OPTION = re.compile(r"^(--[a-z][a-z0-9-]*|-[A-Za-z0-9])(=.*)?$")
OPERATORS = {"|", "||", "&", "&&", ";", "(", ")", "<", ">", ">>", "2>", "<<", "2>&1"}

findings = []


def finding(text):
    findings.append(text)


def run(program, *args):
    done = subprocess.run([program, *args], capture_output=True, text=True, check=False)
    if done.returncode != 0:
        sys.exit(f"{program} {' '.join(args)}: exit status {done.returncode}\n{done.stderr}")
    return done.stdout


def help_options(fcsview):
    """The options of the Options block of --help, and the extensions that
    its text gives for -o beside those of the formats (.htm)."""
    text = run(fcsview, "--help")
    extensions = re.findall(r"(?<![\w-])\.[a-z]+\b", text.split("With -o", 1)[-1].split("\n")[0])
    block = text.split("\nOptions:\n", 1)[1].split("\n\n", 1)[0]
    options = set()
    for line in block.splitlines():
        m = re.match(r"  (-\S+)", line)
        if m:
            options.update(m.group(1).split(","))
    if "--help" not in options or "--to" not in options:
        sys.exit(f"cannot read the options of fcsview --help:\n{text}")
    return options, extensions


def formats(fcsview):
    """The formats of --list-formats, each with its extension."""
    listed = {}
    for line in run(fcsview, "--list-formats").splitlines():
        m = re.match(r"(\w+)\s+(\.\w+)", line)
        if m:
            listed[m.group(1)] = m.group(2)
    if "csv" not in listed:
        sys.exit("cannot read fcsview --list-formats")
    return listed


def check_help(fcsview, listed):
    """--help's own text: its Formats block names every format of
    --list-formats, and its "With -o" line every format's extension."""
    text = run(fcsview, "--help")
    block = text.split("\nFormats:\n", 1)[-1].split("\nWith -o", 1)[0]
    shown = {m.group(1) for m in re.finditer(r"^  (\w+)\s", block, re.M)}
    if shown != set(listed):
        finding(f"fcsview --help Formats lists {sorted(shown)}, --list-formats {sorted(listed)}")
    line = text.split("With -o", 1)[-1].split("\n")[0].lower()
    for name, ext in listed.items():
        if not re.search(re.escape(ext.lower()) + r"\b", line):
            finding(f"fcsview --help: the -o line does not give {ext} ({name})")


def words(text):
    """Shell words and operators; an unbalanced quote ends the text."""
    lexer = shlex.shlex(text, posix=True, punctuation_chars="|&;()<>")
    lexer.whitespace_split = True
    out = []
    try:
        for word in lexer:
            out.append(word)
    except ValueError:
        pass
    return out


def commands(text):
    """Each simple command of a shell text: its words up to an operator.
    A quoted word that is a command line itself (parallel's, ssh's) is
    taken apart too."""
    current = []
    for word in words(text):
        if word in OPERATORS or set(word) <= set("|&;()<>"):
            if current:
                yield current
            current = []
            continue
        if " " in word and ("fcsview" in word or "/" in word):
            yield from commands(word)
        current.append(word)
    if current:
        yield current


def options_of(args):
    """The options among a command's arguments, with the value each takes
    (the next word)."""
    for i, word in enumerate(args):
        m = OPTION.match(word)
        if m:
            yield m.group(1), args[i + 1] if i + 1 < len(args) else None


def check_fcsview_args(where, args, options, listed, alone=False):
    for option, value in options_of(args):
        if option not in options:
            hint = " (another program's? name it in the backticks too)" if alone else ""
            finding(f"{where}: fcsview has no option {option}{hint}")
        elif option in ("-t", "--to") and value is not None:
            for name in value.split(","):
                if name.islower() and name not in listed:
                    finding(f"{where}: fcsview --to has no format {name}")
        elif option in ("-o", "--output") and value is not None:
            ext = os.path.splitext(value)[1].lower()
            if ext and not value.startswith("/dev/") and ext not in listed.values():
                finding(f"{where}: fcsview -o does not write {ext}")


def check_command(where, argv, options, listed, source):
    """A command of a document: fcsview's options against --help, a tree
    script's long options against its text."""
    if not argv:
        return
    if OPTION.match(argv[0]):
        # An option alone: fcsview's, unless another program's.
        if argv[0] in FOREIGN_OPTIONS:
            owner = FOREIGN_OPTIONS[argv[0]]
            if owner and argv[0] not in read(os.path.join(source, owner)):
                finding(f"{where}: {owner} has no option {argv[0]}")
            return
        check_fcsview_args(where, argv, options, listed, alone=True)
        return
    for i, word in enumerate(argv):
        if os.path.basename(word) == "fcsview":
            check_fcsview_args(where, argv[i + 1 :], options, listed)
            return
    script = argv[0]
    path = os.path.join(source, script)
    if script.endswith((".sh", ".py")) and not script.startswith(BUILT_PATHS) and os.path.isfile(path):
        text = read(path)
        for option, _ in options_of(argv[1:]):
            if option.startswith("--") and option not in text:
                finding(f"{where}: {script} has no option {option}")


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


# ---- the man page ----


def roff_text(line):
    """A roff line as the reader sees it, near enough for option names."""
    line = re.sub(r"\\f[BIRP]", "", line)
    line = line.replace("\\-", "-").replace("\\(aq", "'").replace("\\(dq", '"')
    line = line.replace("\\e", "\\").replace('" "', " ")
    line = re.sub(r"^\.(B|I|BR|RB|BI|IR|RI|IB)\s+", "", line)
    return line.replace('"', "")


def check_man_page(path, options, listed, also_extensions):
    sections = {}
    name = None
    for line in read(path).splitlines():
        if line.startswith(".SH "):
            name = line[4:].strip().strip('"')
            sections[name] = []
        elif name:
            sections[name].append(line)

    def named(text):
        return set(re.findall(r"(?<![\w-])(--[a-z][a-z0-9-]*|-[A-Za-z0-9])(?![\w-])", text))

    # OPTIONS: the tag of each entry, the formats of --to's list and the
    # extensions that -o's entry gives.
    tagged, man_formats, extensions = set(), set(), set()
    depth, entry, lines = 0, set(), sections.get("OPTIONS", [])
    for i, line in enumerate(lines):
        if line.startswith(".RS"):
            depth += 1
        elif line.startswith(".RE"):
            depth -= 1
        elif line.startswith(".TP") and i + 1 < len(lines):
            tag = roff_text(lines[i + 1])
            if depth == 0:
                entry = named(tag)
                tagged |= entry
            elif "--to" in entry:
                man_formats.add(tag.split()[0])
        elif "--output" in entry:
            extensions |= set(re.findall(r"(?<![\w-])\.[a-z]+\b", roff_text(line)))
    for option in sorted(options - tagged):
        finding(f"man page OPTIONS: no entry for {option}")
    for option in sorted(tagged - options):
        finding(f"man page OPTIONS: {option} is not an option of fcsview --help")
    if man_formats != set(listed):
        finding(
            f"man page --to lists {sorted(man_formats)}, fcsview --list-formats {sorted(listed)}"
        )

    for ext in sorted(set(listed.values()) - extensions):
        finding(f"man page -o: no {ext}, the extension of fcsview's {ext[1:]}")
    for ext in sorted(extensions - set(listed.values()) - set(also_extensions)):
        finding(f"man page -o: {ext} is not an extension of fcsview --list-formats")

    synopsis = " ".join(roff_text(line) for line in sections.get("SYNOPSIS", []))
    for option in sorted(named(synopsis) - options):
        finding(f"man page SYNOPSIS: fcsview has no option {option}")
    for option in MODES:
        if option not in options:
            finding(f"docs_check.py: MODES names {option}, which fcsview does not have")
        elif option not in named(synopsis):
            finding(f"man page SYNOPSIS: no {option}")

    for line in sections.get("EXAMPLES", []):
        for argv in commands(roff_text(line)):
            check_command("man page EXAMPLES", argv, options, listed, "")

    for name, lines in sections.items():
        text = " ".join(roff_text(line) for line in lines)
        for option in re.findall(r"(?<![\w-])(--[a-z][a-z0-9-]*)", text):
            if option not in options and option not in MAN_FOREIGN_OPTIONS:
                finding(f"man page {name}: fcsview has no option {option}")


# ---- the README ----


def check_readme(path, source, options, listed):
    text = read(path)
    fences = re.compile(r"^```(\w*)\n(.*?)^```", re.S | re.M)
    prose = fences.sub("", text)

    for m in fences.finditer(text):
        if m.group(1) == "sh":
            line = text.count("\n", 0, m.start()) + 2
            body = re.sub(r"\\\n", " ", m.group(2))
            body = re.sub(r"(^|\s)#.*", "", body)
            for argv in commands(body):
                check_command(f"README.md:{line} (block)", argv, options, listed, source)

    spans = [(m.start(), m.group(1).replace("\n", " ")) for m in re.finditer(r"`([^`]+)`", prose)]
    for _, span in spans:
        for argv in commands(span.replace("\\|", "|")):
            check_command(f"README.md `{span}`", argv, options, listed, source)

    # The table of --to: its first column is the formats.
    table = re.search(r"^\| `--to` *\|.*\n\|[-| ]+\|\n((?:\|.*\n)+)", text, re.M)
    if not table:
        finding("README.md: no table of the formats of --to")
    else:
        shown = set(re.findall(r"^\| `(\w+)`", table.group(1), re.M))
        if shown != set(listed):
            finding(
                f"README.md: the table of --to shows {sorted(shown)}, "
                f"fcsview --list-formats {sorted(listed)}"
            )

    check_paths(text, source)


def tree_files(source):
    """The files of the tree and their folders: in a git checkout those git
    knows and the new ones it does not ignore (what a clone will hold),
    else None (every file there)."""
    try:
        done = subprocess.run(
            ["git", "-C", source, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
            capture_output=True,
            check=False,
        )
    except OSError:  # no git
        return None
    if done.returncode != 0:
        return None
    files = set()
    for name in done.stdout.decode("utf-8", "replace").split("\0"):
        while name:
            files.add(name)
            name = os.path.dirname(name)
    return files


def check_paths(text, source):
    """Every name of the README that begins with a folder or file of the
    tree's top level must be in the tree."""
    tree = tree_files(source)
    roots = {name for name in os.listdir(source) if not name.startswith(("build", "dist"))}
    if tree is not None:
        roots = {name for name in tree if "/" not in name}
    candidate = re.compile(r"(?<![\w.$/~:-])([\w.-]+/[\w./*?\[\]-]*)")
    for m in candidate.finditer(text):
        name = m.group(1).rstrip(".")
        first = name.split("/", 1)[0]
        if name.startswith(BUILT_PATHS + INSTALLED_PATHS) or first not in roots:
            continue
        if "{" in name or "$" in name:
            continue
        if tree is not None:
            path = name.rstrip("/")
            exists = path in tree
            if not exists and re.search(r"[*?\[]", path):
                exists = any(fnmatch.fnmatchcase(f, path) for f in tree)
        else:
            full = os.path.join(source, name)
            exists = os.path.exists(full) or bool(glob.glob(full))
        if not exists:
            line = text.count("\n", 0, m.start()) + 1
            finding(f"README.md:{line}: {name} is not in the tree")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    fcsview, source = sys.argv[1], sys.argv[2]
    options, also_extensions = help_options(fcsview)
    listed = formats(fcsview)
    check_help(fcsview, listed)
    check_man_page(os.path.join(source, "tools/fcsview/fcsview.1"), options, listed, also_extensions)
    check_readme(os.path.join(source, "README.md"), source, options, listed)
    for line in dict.fromkeys(findings):
        print(line)
    if findings:
        print(f"{len(set(findings))} findings", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
