#!/usr/bin/env python3
"""Checks the relative links of the Markdown files given (default: README.md and docs/*.md).

Every `](target)` and `src="target"` that is not a URL must name a file or folder that
exists, relative to the file it is in; a `#fragment` must be a heading of the target (or of
the same file), as GitHub makes anchors. Prints each broken link as file:line and exits 1.
"""
import re
import sys
from pathlib import Path

LINK = re.compile(r'\]\(([^)\s]+)\)|src="([^"]+)"')
HEADING = re.compile(r'^#{1,6}\s+(.*?)\s*#*\s*$')


def anchor(heading):
    # GitHub: lower case, drop punctuation but hyphens and underscores, spaces become hyphens.
    text = re.sub(r'`|\*\*|<[^>]+>', '', heading).strip().lower()
    return re.sub(r'[^\w\- ]', '', text).replace(' ', '-')


def anchors(path, cache={}):
    if path not in cache:
        found, fence = set(), False
        for line in path.read_text(encoding='utf-8').splitlines():
            if line.startswith('```'):
                fence = not fence
            elif not fence and (m := HEADING.match(line)):
                found.add(anchor(m.group(1)))
        cache[path] = found
    return cache[path]


def check(md):
    problems, fence = [], False
    for number, line in enumerate(md.read_text(encoding='utf-8').splitlines(), 1):
        if line.startswith('```'):
            fence = not fence
        if fence:
            continue
        for m in LINK.finditer(line):
            target = m.group(1) or m.group(2)
            if re.match(r'[a-z]+:', target):
                continue
            name, _, fragment = target.partition('#')
            path = (md.parent / name).resolve() if name else md.resolve()
            if not path.exists():
                problems.append(f'{md}:{number}: {target}: no such file')
            elif fragment and path.suffix == '.md' and fragment not in anchors(path):
                problems.append(f'{md}:{number}: {target}: no heading "#{fragment}" in {name or md.name}')
    return problems


def main(argv):
    root = Path(__file__).resolve().parent.parent
    files = [Path(a) for a in argv] or [root / 'README.md', *sorted((root / 'docs').glob('*.md'))]
    problems = []
    for md in files:
        if not md.is_file():
            problems.append(f'{md}: no such Markdown file')
            continue
        problems += check(md)
    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
