#!/usr/bin/env python3
"""Every option of every subcommand, as `rvprep SUB --help` prints it, as the
Markdown section of docs/cli.md between its two option markers.

    python3 scripts/cli_options.py build/cli/rvprep           # prints the section
    python3 scripts/cli_options.py build/cli/rvprep --write   # puts it into docs/cli.md
    python3 scripts/cli_options.py build/cli/rvprep --check   # exit 1 when docs/cli.md differs

Options (not positionals) that three or more subcommands print alike (name,
value and help) are described once, in the first table, and named in each subcommand's list.
"""
import difflib
import os
import subprocess
import sys

BEGIN = "<!-- every option: made by scripts/cli_options.py from the command's help; a test compares them -->"
END = "<!-- end of every option -->"
DOC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "docs", "cli.md")
COLUMN = 30  # where the help of an option starts in the command's help


def help_text(rvprep, words):
    out = subprocess.run([rvprep] + words + ["--help"], capture_output=True, text=True, check=True,
                         env=dict(os.environ, LANG="C.UTF-8"))
    return out.stdout.splitlines()


def sections(lines):
    """The usage line and the entries of each titled block ("Options", ...)."""
    usage, blocks, title = "", {}, None
    for i, line in enumerate(lines):
        if line.startswith("Usage: "):
            usage = line[len("Usage: "):]
        elif line.endswith(":") and not line.startswith(" "):
            title = line[:-1]
            blocks[title] = []
        elif not line.strip():
            title = None
        elif title is not None and line.startswith("  ") and not line.startswith("   " * 4):
            if len(line) > COLUMN and line[COLUMN - 1] == " ":
                blocks[title].append((line[:COLUMN].strip(), line[COLUMN:].strip()))
            else:  # a name too long for its column: the help follows on the next line
                following = lines[i + 1].strip() if i + 1 < len(lines) else ""
                blocks[title].append((line.strip(), following))
    return usage, blocks


def subcommands(rvprep, words=()):
    """Every leaf subcommand as its words ("template show")."""
    _, blocks = sections(help_text(rvprep, list(words)))
    leaves = []
    for name, _ in blocks.get("Subcommands", []):
        deeper = subcommands(rvprep, list(words) + [name])
        leaves += deeper or [list(words) + [name]]
    return leaves


def cell(text):
    return text.replace("|", "\\|")


def table(rows):
    out = ["| option | what it does |", "|---|---|"]
    out += ["| `%s` | %s |" % (cell(name), cell(text)) for name, text in rows]
    return out


def section(rvprep):
    commands = []
    for words in subcommands(rvprep):
        usage, blocks = sections(help_text(rvprep, words))
        entries = blocks.get("Positionals", []) + [e for e in blocks.get("Options", []) if e[0] != "-h,--help"]
        commands.append((" ".join(words), usage, entries))
    uses = {}
    for _, _, entries in commands:
        for e in entries:
            uses[e] = uses.get(e, 0) + 1
    shared = []
    for _, _, entries in commands:
        for e in entries:
            if e[0].startswith("-") and uses[e] >= 3 and e not in shared:
                shared.append(e)
    out = [BEGIN, "", "## Every option, subcommand by subcommand", "",
           "As `rvprep SUBCOMMAND --help` prints them: the name with its value and default, and the help. "
           "These options are printed alike by several subcommands; each subcommand's list names those it takes.",
           ""]
    out += table(shared)
    for name, usage, entries in commands:
        own = [e for e in entries if e not in shared]
        taken = [e[0].split(" ")[0] for e in entries if e in shared]
        out += ["", "### `rvprep %s`" % name, "", "`%s`" % usage, ""]
        if own:
            out += table(own) + [""]
        out.append("Also: " + ", ".join("`%s`" % t for t in taken) + "." if taken else "No other option.")
    out += ["", END]
    return "\n".join(out) + "\n"


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    made = section(sys.argv[1])
    mode = sys.argv[2] if len(sys.argv) > 2 else ""
    if not mode:
        sys.stdout.write(made)
        return
    doc = open(DOC, encoding="utf-8").read()
    start, end = doc.find(BEGIN), doc.find(END)
    current = doc[start:end + len(END) + 1] if start >= 0 and end > start else ""
    if mode == "--check":
        if current != made:
            sys.stderr.writelines(difflib.unified_diff(current.splitlines(True), made.splitlines(True),
                                                       "docs/cli.md", "the command's help"))
            sys.exit("docs/cli.md lists other options than the command's help prints; "
                     "run python3 scripts/cli_options.py RVPREP --write")
        return
    if mode == "--write":
        doc = doc.replace(current, made) if current else doc.rstrip("\n") + "\n\n" + made
        open(DOC, "w", encoding="utf-8").write(doc)
        return
    sys.exit(__doc__)


if __name__ == "__main__":
    main()
