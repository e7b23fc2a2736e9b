#!/usr/bin/python3
"""scripts/web/package.py and serve.py on a small fake build: what the dist folder holds,
what the server sends for each Accept-Encoding, and the errors that must leave things as
they were.
  package_check.py SCRIPTS_DIR SERVICE_WORKER_TEMPLATE
Prints each fault; exits 1 if any.
"""
import gzip
import json
import os
import shutil
import subprocess
import sys
import tempfile
import urllib.error
import urllib.request

import brotli

scripts, template = sys.argv[1:3]
python = "/usr/bin/python3"
faults = []


def check(ok, what):
    if not ok:
        faults.append(what)
    return ok


def run(*args):
    r = subprocess.run([python, os.path.join(scripts, "package.py"), *args], capture_output=True, text=True)
    return r.returncode, r.stdout + r.stderr


def listing(folder):
    return {name: open(os.path.join(folder, name), "rb").read() for name in sorted(os.listdir(folder))}


work = tempfile.mkdtemp(prefix="tp-package-check-")
try:
    build = os.path.join(work, "build")
    os.mkdir(build)
    files = {
        "index.html": b"<!doctype html><title>t</title>" + b"<p>keys</p>" * 200,
        "touchpiano.js": b"var Module;" + b"function f(){return 1}" * 300,
        "touchpiano.wasm": b"\0asm" + bytes(range(256)) * 4,
        "touchpiano.data": os.urandom(4000),  # like the recordings: brotli cannot shrink it
        "extra_worklet.js": b"registerProcessor('x', class {});" * 10,
        "CMakeCache.txt": b"not the app's", "compile_commands.json": b"[]",
    }
    for name, data in files.items():
        with open(os.path.join(build, name), "wb") as f:
            f.write(data)
    os.mkdir(os.path.join(build, "CMakeFiles"))

    # The worker lists the files of the page's types at the top, in order, and names the build.
    code, out = run("offline", build, template)
    worker = open(os.path.join(build, "service_worker.js")).read()
    check(code == 0, f"offline failed: {out}")
    check('["./", "extra_worklet.js", "index.html", "touchpiano.data", "touchpiano.js", "touchpiano.wasm"]' in worker,
          f"the worker's file list is wrong: {worker}")
    first_name = worker.split('const BUILD = "')[1].split('"')[0]
    with open(os.path.join(build, "touchpiano.js"), "ab") as f:
        f.write(b"//changed")
    run("offline", build, template)
    worker = open(os.path.join(build, "service_worker.js")).read()
    check(worker.split('const BUILD = "')[1].split('"')[0] != first_name, "a changed file kept the build's name")

    # dist: each app file with .br and .gz copies that decode to it, and nothing else.
    dist = os.path.join(work, "out", "dist")
    code, out = run("dist", build, dist)
    check(code == 0, f"dist failed: {out}")
    got = listing(dist)
    apps = ["extra_worklet.js", "index.html", "service_worker.js", "touchpiano.data", "touchpiano.js", "touchpiano.wasm"]
    check(sorted(got) == sorted([".touchpiano-dist"] + [n + s for n in apps for s in ("", ".br", ".gz")]),
          f"dist holds {sorted(got)}")
    for name in apps:
        if name in got:
            check(brotli.decompress(got[name + ".br"]) == got[name], f"{name}.br does not decode to {name}")
            check(gzip.decompress(got[name + ".gz"]) == got[name], f"{name}.gz does not decode to {name}")

    # Errors: each names its folder, and what was there stays.
    foreign = os.path.join(work, "mine")
    os.mkdir(foreign)
    with open(os.path.join(foreign, "notes.txt"), "w") as f:
        f.write("keep me")
    a_file = os.path.join(work, "a_file")
    open(a_file, "w").write("x")
    before = listing(dist)
    shutil.copyfile(os.path.join(build, "index.html"), os.path.join(work, "index.saved"))
    for args, says in [
        (("dist", os.path.join(work, "nowhere"), dist), "nowhere: no such folder"),
        (("dist", foreign, dist), "no index.html, touchpiano.js"),
        (("dist", build, foreign), "mine: a folder with other files in it"),
        (("dist", build, a_file), "a_file: exists and is not a folder"),
        (("dist", build, os.path.join(a_file, "sub")), "a_file"),
        (("offline", build, os.path.join(work, "no_template.js")), "no_template.js"),
        (("dist", "bad\x1bname", dist), "bad\\x1bname: no such folder"),
        (("dist",), "usage"),
    ]:
        code, out = run(*args)
        check(code != 0 and says in out, f"{args!r}: exit {code}, said {out.strip()!r}, not {says!r}")
    check(listing(foreign) == {"notes.txt": b"keep me"}, "a refused dist touched the foreign folder")
    check(listing(dist) == before, "a failed run changed the earlier dist")
    check(not [n for n in os.listdir(os.path.dirname(dist)) if n != "dist"], "a run left a partial folder")
    # A second dist over the first replaces it.
    os.remove(os.path.join(build, "extra_worklet.js"))
    run("offline", build, template)
    code, out = run("dist", build, dist)
    check(code == 0 and "extra_worklet.js" not in os.listdir(dist), "a second dist did not replace the first")

    # The velocity layers' pack: the index, then each file's bytes in its order; a folder
    # without a manifest, or with a name the page refuses, is an error naming it.
    layers = os.path.join(work, "layers")
    os.mkdir(layers)
    files = {"manifest.json": b'{"points": [60]}', "COct4Note_v01.ogg": b"OggS-one", "COct4Note_v16.ogg": b"OggS-two"}
    for name, data in files.items():
        open(os.path.join(layers, name), "wb").write(data)
    pack = os.path.join(work, "piano_layers.data")
    code, out = run("layers", layers, pack)
    if check(code == 0 and os.path.isfile(pack), f"layers failed: {out}"):
        data = open(pack, "rb").read()
        length = int.from_bytes(data[:4], "little")
        index = json.loads(data[4:4 + length])
        at, unpacked = 4 + length, {}
        for entry in index:
            unpacked[entry["name"]] = data[at:at + entry["size"]]
            at += entry["size"]
        check(unpacked == files and at == len(data), f"the pack does not hold the folder's files: {index}")
    os.remove(os.path.join(layers, "manifest.json"))
    code, out = run("layers", layers, os.path.join(work, "other.data"))
    check(code != 0 and "no manifest.json" in out and not os.path.exists(os.path.join(work, "other.data")),
          f"a folder without a manifest: exit {code}, said {out.strip()!r}")
    open(os.path.join(layers, "manifest.json"), "wb").write(b"{}")
    open(os.path.join(layers, "bad name.ogg"), "wb").write(b"x")
    code, out = run("layers", layers, os.path.join(work, "other.data"))
    check(code != 0 and "bad name.ogg" in out, f"a file name with a space: exit {code}, said {out.strip()!r}")

    # The server: the smaller accepted copy, with its encoding; identity otherwise.
    server = subprocess.Popen([python, os.path.join(scripts, "serve.py"), dist, "--port", "0"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        base = server.stdout.readline().split(" on ")[1].strip()
        for path, accept, coding, status in [
            ("touchpiano.js", "gzip, deflate, br", "br", 200),
            ("touchpiano.js", "gzip", "gzip", 200),
            ("touchpiano.js", "br;q=0, gzip;q=0.5", "gzip", 200),
            ("touchpiano.js", "identity", None, 200),
            ("touchpiano.js", None, None, 200),
            ("touchpiano.data", "br, gzip", None, 200),  # its copies are no smaller
            ("", "br", "br", 200),  # the folder: index.html
            ("../build/index.html", "br", None, 404),
            ("missing.js", "br", None, 404),
        ]:
            request = urllib.request.Request(base + path, headers={"Accept-Encoding": accept} if accept else {})
            try:
                with urllib.request.urlopen(request) as r:
                    got_status, headers, body = r.status, r.headers, r.read()
            except urllib.error.HTTPError as e:
                got_status, headers, body = e.code, e.headers, b""
            what = f"GET /{path} with Accept-Encoding {accept!r}"
            check(got_status == status, f"{what}: status {got_status}")
            check(headers.get("Content-Encoding") == coding, f"{what}: encoding {headers.get('Content-Encoding')}")
            if status == 200:
                name = path or "index.html"
                plain = open(os.path.join(dist, name), "rb").read()
                decoded = brotli.decompress(body) if coding == "br" else gzip.decompress(body) if coding == "gzip" else body
                check(decoded == plain, f"{what}: the body is not the file")
                check(headers.get("Vary") == "Accept-Encoding", f"{what}: no Vary")
                check(headers.get("Cross-Origin-Opener-Policy") == "same-origin"
                      and headers.get("Cross-Origin-Embedder-Policy") == "require-corp", f"{what}: not cross-origin isolated")
        with urllib.request.urlopen(base + "touchpiano.wasm") as r:
            check(r.headers.get("Content-Type") == "application/wasm", "wasm without application/wasm")
            etag = r.headers.get("ETag")
        try:
            urllib.request.urlopen(urllib.request.Request(base + "touchpiano.wasm", headers={"If-None-Match": etag}))
            check(False, "a matching ETag did not give 304")
        except urllib.error.HTTPError as e:
            check(e.code == 304, f"a matching ETag gave {e.code}")
    finally:
        server.kill()
        server.wait()
finally:
    shutil.rmtree(work, ignore_errors=True)

for f in faults:
    print("FAULT", f)
print(f"{len(faults)} fault(s)" if faults else "all checks passed")
sys.exit(1 if faults else 0)
