#!/usr/bin/env python3
"""Fails when the English and the Japanese documentation disagree on what both must say alike.

README.md and README.ja.md: the code blocks, the code spans (commands, paths, names), the keys,
the tables' shapes, exit statuses and figures, the figures in the text, the links, the headings
and the version, which must also be the one CMakeLists.txt sets. The man pages: the synopsis, the tagged entries
(options, exit statuses, environment, files), the options and keys named anywhere, the examples,
the sections and the title line. Prose is free: only what a translation leaves as it is compared.

Usage: docs_in_step.py [ROOT]   (ROOT defaults to the source tree this script is in)
Prints every difference, what only the English has and what only the Japanese has.
"""

import difflib
import re
import sys
from pathlib import Path

PAIRS = [("README.md", "README.ja.md", "readme"),
         ("app/kumoyari.1.in", "app/kumoyari.ja.1.in", "man")]

# Keys as both languages write them: F5, Ctrl+R, Alt+Left, Ctrl+plus, Escape. ASCII boundaries,
# since a Japanese particle may follow a key with no space.
KEY = re.compile(r"(?<![A-Za-z0-9+])(?:(?:Ctrl|Alt|Shift|Super)\+)+(?:[A-Za-z]+|[0-9]+|[-+=])"
                 r"|(?<![A-Za-z0-9])(?:F(?:1[0-2]|[1-9])|Esc(?:ape)?)(?![A-Za-z0-9])")
# A number with its unit, a ratio or a size in pixels: the figures a translation keeps.
UNIT = r"(?:\s?(?:ms|s|%|KiB|MiB|GiB|kB|MB|GB|dpi|px)|[x×])"
FIGURE = re.compile(r"(?<![\w.])(?:\d+ x \d+(?![\w.])|\d+(?:\.\d+)?" + UNIT + r"(?![A-Za-z]))", re.ASCII)
# A table cell that is a figure alone, its unit perhaps in the header.
FIGURE_CELL = re.compile(r"[-+]?\d+(?:[.,]\d+)*" + UNIT + "?")
VERSION = re.compile(r"(?<![\d.])\d+\.\d+\.\d+(?!\.?\d)")
OPTION = re.compile(r"(?<![\w-])--[a-z][a-z0-9-]*", re.ASCII)


def _fences(text):
    """Splits Markdown into its fenced code blocks and the rest."""
    blocks = re.findall(r"^```.*?^```[ \t]*$", text, re.S | re.M)
    rest = re.sub(r"^```.*?^```[ \t]*$", "", text, flags=re.S | re.M)
    return blocks, rest


def _tables(rest):
    tables, current = [], []
    for line in rest.split("\n") + [""]:
        if line.startswith("|"):
            current.append([cell.strip() for cell in line.strip().strip("|").split("|")])
        elif current:
            tables.append(current)
            current = []
    # The header row is translated and the separator row is markup: the body rows are compared.
    return [[row for row in table[1:] if not all(re.fullmatch(r":?-+:?", c) for c in row)]
            for table in tables]


def readme_facts(text):
    blocks, rest = _fences(text)
    spans = {re.sub(r"\s+", " ", s) for s in re.findall(r"`([^`]+)`", rest)}
    bodies = _tables(rest)
    statuses = [[row[0] for row in body] for body in bodies
                if body and all(re.fullmatch(r"\d+", row[0]) for row in body)]
    links = {target for target in re.findall(r"\]\(([^)\s]+)\)", rest)
             if target not in ("README.md", "README.ja.md")}
    return {
        "code blocks": blocks,
        "code spans": spans,
        "keys": set(KEY.findall(rest)),
        "tables (rows x columns)": [f"{len(body)} x {len(body[0]) if body else 0}" for body in bodies],
        "exit statuses": statuses,
        "figures in tables": [" ".join(c for row in body for c in row if FIGURE_CELL.fullmatch(c))
                              for body in bodies],
        "figures": {re.sub(r"\s", "", f) for f in FIGURE.findall(rest)},
        "links": links,
        "heading levels": " ".join(re.findall(r"^(#+) ", rest, re.M)),
        "versions": set(VERSION.findall(text)),
    }


def _man_plain(line):
    """A man source line with its escapes for dashes, fonts and quotes undone."""
    line = line.replace("\\-", "-").replace("\\c", "")
    line = re.sub(r"\\f[BIRP]|\\\(lq|\\\(rq", "", line)
    return line


def man_facts(text):
    lines = [line for line in text.split("\n") if not line.startswith((".\\\"", "'\\\""))]
    sections, current = [], None
    tags, examples, example = [], [], None
    for i, line in enumerate(lines):
        if line.startswith(".SH"):
            current = []
            sections.append(current)
        elif current is not None:
            current.append(line)
        if line == ".TP" and i + 1 < len(lines):
            tags.append(_man_plain(lines[i + 1]))
        if line == ".EX":
            example = []
        elif line == ".EE":
            examples.append("\n".join(example))
            example = None
        elif example is not None:
            example.append(line)
    title = next((line for line in lines if line.startswith(".TH")), "")
    # Title, section, date and version; the last field, the manual's name, is translated.
    title_fields = re.findall(r'"[^"]*"|\S+', title)[1:5]
    plain = _man_plain("\n".join(lines))
    return {
        "title line": title_fields,
        "sections": len(sections),
        "synopsis": "\n".join(sections[1]) if len(sections) > 1 else "",
        "tagged entries (.TP)": tags,
        "options": set(OPTION.findall(plain)),
        "keys": set(KEY.findall(plain)),
        "examples": examples,
    }


def _lines(value):
    if isinstance(value, str):
        return value.split("\n")
    return [line for item in value for line in str(item).split("\n")]


def _describe(english, japanese, what, en_name, ja_name):
    if english == japanese:
        return None
    if isinstance(english, set):
        only_en = ", ".join(sorted(map(str, english - japanese))) or "-"
        only_ja = ", ".join(sorted(map(str, japanese - english))) or "-"
        return f"{what}: only in {en_name}: {only_en}; only in {ja_name}: {only_ja}"
    # Long or many-lined facts read best as a diff of their lines.
    if isinstance(english, (list, str)) and max(len(_lines(english)), len(_lines(japanese))) > 4:
        diff = list(difflib.unified_diff(_lines(english), _lines(japanese), lineterm="", n=1))[2:]
        return f"{what} differ (- {en_name}, + {ja_name}):\n  " + "\n  ".join(diff)
    return f"{what}: {en_name} has {english}; {ja_name} has {japanese}"


def differences(root):
    root = Path(root)
    found = []
    facts_of = {"readme": readme_facts, "man": man_facts}
    for en_name, ja_name, kind in PAIRS:
        english = facts_of[kind]((root / en_name).read_text(encoding="utf-8"))
        japanese = facts_of[kind]((root / ja_name).read_text(encoding="utf-8"))
        for what in english:
            problem = _describe(english[what], japanese[what], what, en_name, ja_name)
            if problem:
                found.append(problem)
    # The package file named in the READMEs carries the version CMakeLists.txt sets.
    project = re.search(r"project\(kumoyari VERSION (\S+)", (root / "CMakeLists.txt").read_text())
    for name in ("README.md", "README.ja.md"):
        stated = set(re.findall(r"kumoyari_(\d[^_\s]*)_", (root / name).read_text(encoding="utf-8")))
        if project and stated != {project.group(1)}:
            found.append(f"version: {name} names the package of {', '.join(sorted(stated)) or 'none'}; "
                         f"CMakeLists.txt sets {project.group(1)}")
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parents[2]
    found = differences(root)
    for problem in found:
        print(problem)
    if found:
        print("The English and Japanese documentation have drifted apart: change both alike.")
        return 1
    print("The English and Japanese documentation agree.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
