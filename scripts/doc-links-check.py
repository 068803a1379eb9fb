#!/usr/bin/env python3
"""Fails when a relative link or anchor in README.md or docs/ leads nowhere.

A link's file must exist (relative to the page that holds it), and its anchor, when it has one,
must be a heading of the page it names, spelt as GitHub spells heading anchors: lower case,
punctuation other than hyphens dropped, spaces as hyphens, a repeated heading numbered -1, -2.
Links to other sites are not followed. Links inside code are not links.

usage: scripts/doc-links-check.py [root]
       scripts/doc-links-check.py --self-test   (planted broken links must be refused)
"""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
import tree_check  # noqa: E402

LINK = re.compile(r"(?<!!)\[[^\]]*\]\(([^)\s]+)\)")
HEADING = re.compile(r"^#{1,6}\s+(.*?)\s*#*\s*$")
FENCE = re.compile(r"^\s*(```|~~~)")
CODE_SPAN = re.compile(r"`[^`]*`")


def prose_lines(text):
    """The page's lines outside fenced code, with code spans blanked."""
    fenced = False
    for line in text.splitlines():
        if FENCE.match(line):
            fenced = not fenced
            continue
        if not fenced:
            yield CODE_SPAN.sub("", line)


def anchor_of(heading):
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


def pages(root):
    found = [os.path.join(root, "README.md")]
    docs = os.path.join(root, "docs")
    for folder, _, files in os.walk(docs):
        found += [os.path.join(folder, name) for name in sorted(files) if name.endswith(".md")]
    return [page for page in found if os.path.isfile(page)]


def broken_links(root):
    broken = []
    checked = 0
    for page in pages(root):
        with open(page, encoding="utf-8") as handle:
            text = handle.read()
        anchors_of = {}
        for number, line in enumerate(prose_lines(text), 1):
            for target in LINK.findall(line):
                if re.match(r"^[a-z][a-z0-9+.-]*:", target):  # another site, or mail
                    continue
                checked += 1
                file_part, _, anchor = target.partition("#")
                linked = os.path.normpath(os.path.join(os.path.dirname(page), file_part)) if file_part else page
                where = os.path.relpath(page, root)
                if not os.path.exists(linked):
                    broken.append(f"{where}: {target}: no such file")
                elif anchor:
                    if not linked.endswith(".md") or os.path.isdir(linked):
                        broken.append(f"{where}: {target}: an anchor into a page that has no headings")
                    else:
                        anchors = anchors_of.setdefault(linked, anchors_in(linked))
                        if anchor not in anchors:
                            broken.append(f"{where}: {target}: no such heading")
    return checked, broken


def anchors_in(path):
    """Heading anchors, the text inside code spans kept, as GitHub keeps it."""
    seen = {}
    anchors = set()
    fenced = False
    with open(path, encoding="utf-8") as handle:
        for line in handle.read().splitlines():
            if FENCE.match(line):
                fenced = not fenced
                continue
            match = None if fenced else HEADING.match(line)
            if not match:
                continue
            base = anchor_of(match.group(1))
            count = seen.get(base, 0)
            seen[base] = count + 1
            anchors.add(base if count == 0 else f"{base}-{count}")
    return anchors


# (page, its text, whether the link check must pass), each planted into a tree with a page of
# four headings beside it.
PLANTED = [
    ("README.md", "[a](docs/page.md)", True),
    ("README.md", "[a](docs/page.md#the-page)", True),
    ("README.md", "[a](docs/page.md#a-heading-with-code-and-punctuation)", True),
    ("README.md", "[a](docs/page.md#twice-1)", True),
    ("docs/other.md", "[a](page.md#the-page) [b](../README.md) [c](#its-own)\n## Its own", True),
    ("README.md", "[a](https://example.com/missing#nowhere)", True),
    ("README.md", "`[a](docs/missing.md)` and\n```\n[b](docs/missing.md)\n```", True),
    ("README.md", "[a](docs/missing.md)", False),
    ("README.md", "[a](docs/page.md#missing)", False),
    ("README.md", "[a](docs/page.md#twice-2)", False),
    ("docs/other.md", "[a](docs/page.md)", False),
    ("docs/other.md", "[a](#nowhere)", False),
]


def plant(root, case):
    page, text, _ = case
    os.makedirs(os.path.join(root, "docs"))
    with open(os.path.join(root, "docs", "page.md"), "w", encoding="utf-8") as handle:
        handle.write("# The page\n## A heading, with `code` and punctuation!\n## Twice\n## Twice\n")
    if page != "README.md":
        with open(os.path.join(root, "README.md"), "w", encoding="utf-8") as handle:
            handle.write("# Read me\n")
    with open(os.path.join(root, page), "w", encoding="utf-8") as handle:
        handle.write(text + "\n")


if __name__ == "__main__":
    sys.exit(tree_check.main(
        "doc-links-check", broken_links,
        lambda: tree_check.self_test("doc-links-check", PLANTED, plant, broken_links,
                                     lambda case: f"{case[0]} holding {case[1]!r}", "pages"),
        "no relative links under", "relative links and anchors resolve"))
