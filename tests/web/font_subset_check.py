#!/usr/bin/python3
"""The web package's font against the whole one, and the app's strings against both.
  font_subset_check.py FULL.ttf SUBSET.ttf SOURCE_ROOT
The overlay bakes U+0020..U+00FF and draws any other character as "?", so a string draws
the same in both builds when (1) the subset maps every character of that range that the
whole font maps, to the same outline and advance, and (2) the strings the app draws (the
scenes' texts, and the string literals of the code, whose log lines the on-screen console
shows) keep to that range. Prints each fault; exits 1 if any.
"""
import json
import os
import sys

from fontTools.ttLib import TTFont

BAKED = range(0x20, 0x100)
CODE_DIRS = ("app", "platform", "keyboard", "camera", "navigation", "capture", "movement", "adverts", "common")


def outline(font, name):
    """A glyph's contours as points, composites flattened, and its advance."""
    glyf, hmtx = font["glyf"], font["hmtx"]
    coords, ends, flags = glyf[name].getCoordinates(glyf)
    return list(coords), list(ends), [f & 1 for f in flags], hmtx[name][0]


def string_literals(text):
    """The "..." literals of C++ source, outside comments and character literals."""
    i, n, out = 0, len(text), []
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            i = text.find("\n", i)
            i = n if i < 0 else i
        elif text.startswith("/*", i):
            i = text.find("*/", i + 2)
            i = n if i < 0 else i + 2
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            if c == '"':
                out.append(text[i + 1:j])
            i = j + 1
        else:
            i += 1
    return out


def scene_strings(value):
    if isinstance(value, str):
        yield value
    elif isinstance(value, dict):
        for k, v in value.items():
            yield k
            yield from scene_strings(v)
    elif isinstance(value, list):
        for v in value:
            yield from scene_strings(v)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__.strip())
    full_path, subset_path, root = sys.argv[1:]
    full, subset = TTFont(full_path), TTFont(subset_path)
    full_map, subset_map = full.getBestCmap(), subset.getBestCmap()
    faults = []
    mapped = 0
    for cp in BAKED:
        if cp not in full_map:
            if cp in subset_map:
                faults.append(f"U+{cp:04X}: in the subset but not the whole font")
            continue
        mapped += 1
        if cp not in subset_map:
            faults.append(f"U+{cp:04X} ({chr(cp)!r}): no glyph in the subset")
        elif outline(full, full_map[cp]) != outline(subset, subset_map[cp]):
            faults.append(f"U+{cp:04X} ({chr(cp)!r}): the subset's glyph differs from the whole font's")
    if outline(full, ".notdef") != outline(subset, ".notdef"):
        faults.append("the subset's .notdef (drawn for control characters) differs")

    drawn = []  # (where, text)
    for name in sorted(os.listdir(os.path.join(root, "scenes"))):
        if name.endswith(".json"):
            with open(os.path.join(root, "scenes", name), encoding="utf-8") as f:
                drawn += [(f"scenes/{name}", s) for s in scene_strings(json.load(f))]
    for top in CODE_DIRS:
        for folder, _, files in os.walk(os.path.join(root, top)):
            for name in files:
                if name.endswith((".cpp", ".h")):
                    path = os.path.join(folder, name)
                    with open(path, encoding="utf-8") as f:
                        drawn += [(os.path.relpath(path, root), s) for s in string_literals(f.read())]
    outside = {}
    for where, text in drawn:
        for ch in text:
            if ord(ch) > 0x7E and ord(ch) not in BAKED:
                outside.setdefault(ch, where)
    for ch, where in sorted(outside.items()):
        faults.append(f"{where}: a string draws U+{ord(ch):04X} ({ch!r}), which the overlay shows as '?'")
    non_ascii = sorted({ch for _, t in drawn for ch in t if ord(ch) > 0x7E})
    print(f"{mapped} characters of U+0020..U+00FF in the whole font, all checked in the subset "
          f"({os.path.getsize(subset_path)} bytes, whole {os.path.getsize(full_path)}); {len(drawn)} strings "
          f"of the scenes and code, non-ASCII among them: {''.join(non_ascii) or 'none'}")
    for f in faults:
        print("FAULT", f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
