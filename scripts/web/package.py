#!/usr/bin/python3
"""The web build's files as the page fetches them.
  package.py offline BUILD TEMPLATE   writes BUILD/service_worker.js from TEMPLATE: the list of
                                      the app's files in BUILD and a build name made from them
  package.py dist BUILD OUT           writes OUT, a static folder for any web host: the app's
                                      files, each with a brotli (.br) and a gzip (.gz) copy
  package.py layers FOLDER OUT        writes OUT, one file holding the files of FOLDER (the
                                      piano's velocity layers), which the page fetches after its
                                      first frame: [index length, u32 little-endian][index, JSON:
                                      [{"name", "size"}, ...]][the files' bytes in that order]
The app's files are those at the top of BUILD with a type the page fetches (so files that a
later change adds there are cached offline and shipped too); CMake's own files and test
programs live elsewhere. OUT is written whole beside itself and then swapped in: an error
leaves any earlier OUT as it was.
"""
import gzip
import hashlib
import json
import os
import shutil
import sys

import brotli

FETCHED = {".html", ".js", ".mjs", ".wasm", ".data", ".webmanifest", ".png", ".svg", ".ico", ".css"}
WORKER = "service_worker.js"
REQUIRED = ("index.html", "touchpiano.js", "touchpiano.wasm", "touchpiano.data")
MARK = ".touchpiano-dist"  # names a folder this script wrote, which it may replace


class Failure(Exception):
    pass


def shown(path):
    """A path for a message, its control characters escaped."""
    return "".join(c if c.isprintable() else repr(c)[1:-1] for c in str(path))


def app_files(build):
    if not os.path.isdir(build):
        raise Failure(f"{shown(build)}: no such folder (build the web version first: bash scripts/web.sh)")
    missing = [name for name in REQUIRED if not os.path.isfile(os.path.join(build, name))]
    if missing:
        raise Failure(f"{shown(build)}: no {', '.join(missing)} (build the web version first: bash scripts/web.sh)")
    return sorted(name for name in os.listdir(build)
                  if os.path.splitext(name)[1] in FETCHED and name != WORKER
                  and os.path.isfile(os.path.join(build, name)))


def write_if_changed(path, data):
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return False
    except FileNotFoundError:
        pass
    tmp = f"{path}.tmp-{os.getpid()}"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)
    return True


def offline(build, template):
    files = app_files(build)
    digest = hashlib.sha256()
    for name in files:
        digest.update(name.encode() + b"\0")
        with open(os.path.join(build, name), "rb") as f:
            digest.update(hashlib.sha256(f.read()).digest())
    with open(template, encoding="utf-8") as f:
        text = f.read()
    for placeholder in ('"@BUILD@"', '"@FILES@"'):
        if text.count(placeholder) != 1:
            raise Failure(f"{shown(template)}: expected {placeholder} once")
    # "./" is the folder's address, which hosts answer with index.html.
    text = (text.replace('"@BUILD@"', json.dumps(digest.hexdigest()[:16]))
                .replace('"@FILES@"', json.dumps(["./"] + files)))
    if write_if_changed(os.path.join(build, WORKER), text.encode()):
        print(f"{WORKER}: {len(files)} files, build {digest.hexdigest()[:16]}")


def same_file(a, b):
    return os.path.isfile(a) and os.path.isfile(b) and os.path.getsize(a) == os.path.getsize(b) \
        and open(a, "rb").read() == open(b, "rb").read()


def dist(build, out):
    files = app_files(build)
    if not os.path.isfile(os.path.join(build, WORKER)):
        raise Failure(f"{shown(build)}: no {WORKER} (build the web version first: bash scripts/web.sh)")
    files.append(WORKER)
    out = os.path.abspath(out)
    if os.path.exists(out):
        if not os.path.isdir(out):
            raise Failure(f"{shown(out)}: exists and is not a folder")
        if os.listdir(out) and not os.path.exists(os.path.join(out, MARK)):
            raise Failure(f"{shown(out)}: a folder with other files in it; give a new or empty folder, "
                          "or one this command wrote")
    parent = os.path.dirname(out)
    try:
        os.makedirs(parent, exist_ok=True)
    except OSError as e:
        raise Failure(f"{shown(parent)}: cannot make the folder ({e.strerror})")
    work = f"{out}.partial-{os.getpid()}"
    old = f"{out}.old-{os.getpid()}"
    raw = br_total = 0
    try:
        os.mkdir(work)
        for name in files:
            source, target = os.path.join(build, name), os.path.join(work, name)
            shutil.copyfile(source, target)
            with open(source, "rb") as f:
                data = f.read()
            raw += len(data)
            previous = os.path.join(out, name)
            for suffix, pack in ((".br", lambda d: brotli.compress(d, quality=11)),
                                 (".gz", lambda d: gzip.compress(d, 9, mtime=0))):
                # An unchanged file keeps the copies made last time (brotli's best level is slow).
                if same_file(source, previous) and os.path.isfile(previous + suffix):
                    shutil.copyfile(previous + suffix, target + suffix)
                else:
                    with open(target + suffix, "wb") as f:
                        f.write(pack(data))
            br_total += min(len(data), os.path.getsize(target + ".br"))
        open(os.path.join(work, MARK), "w").close()
        if os.path.exists(out):
            os.rename(out, old)
        try:
            os.rename(work, out)
        except OSError:
            if os.path.exists(old):
                os.rename(old, out)
            raise
    except OSError as e:
        raise Failure(f"{shown(e.filename or out)}: {e.strerror}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    shutil.rmtree(old, ignore_errors=True)
    print(f"dist: {out}: {len(files)} files, {raw} bytes, {br_total} with brotli")


def layers(folder, out):
    if not os.path.isdir(folder):
        raise Failure(f"{shown(folder)}: no such folder (make the layers: tools/recordings/render.sh)")
    names = sorted(name for name in os.listdir(folder)
                   if not name.startswith(".") and os.path.isfile(os.path.join(folder, name)))
    if "manifest.json" not in names:
        raise Failure(f"{shown(folder)}: no manifest.json")
    index, blobs = [], []
    for name in names:
        if not all(c.isalnum() or c in "_.-" for c in name):
            raise Failure(f"{shown(os.path.join(folder, name))}: a name the page does not take (letters, digits, _ . - only)")
        with open(os.path.join(folder, name), "rb") as f:
            blobs.append(f.read())
        index.append({"name": name, "size": len(blobs[-1])})
    head = json.dumps(index, separators=(",", ":")).encode()
    data = len(head).to_bytes(4, "little") + head + b"".join(blobs)
    if write_if_changed(out, data):
        print(f"{os.path.basename(out)}: {len(names)} files, {len(data)} bytes")


def main(argv):
    try:
        if len(argv) == 4 and argv[1] == "offline":
            offline(argv[2], argv[3])
        elif len(argv) == 4 and argv[1] == "dist":
            dist(argv[2], argv[3])
        elif len(argv) == 4 and argv[1] == "layers":
            layers(argv[2], argv[3])
        else:
            print("usage: package.py offline BUILD TEMPLATE | dist BUILD OUT | layers FOLDER OUT", file=sys.stderr)
            return 2
    except Failure as e:
        print(f"error: {e}", file=sys.stderr)
        return 1
    except OSError as e:
        print(f"error: {shown(e.filename)}: {e.strerror}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
