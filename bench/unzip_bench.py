#!/usr/bin/env python3
# End-to-end unzip benchmark: `zp test`, `zp extract` and `zp list` against the tools people use
# (unzip, bsdtar, 7zz on one thread, Python's zipfile), each run as a process on the same archives,
# best of three. bench/run runs it through bench_unzip, which passes the zp to measure and the corpus
# folder in the build tree: unzip_bench.py ZP WORKDIR.
#
# At first run it makes, in the corpus folder, a deterministic mixed
# corpus of about 250 MB (text, source, binary, already-compressed data) and zips it with
# `zip -6`, `zip -6 -P`, `zip -Z bzip2` and `7zz -tzip` Deflate64, LZMA and PPMd, plus an archive
# of one 1 GiB entry, one of 100,000 tiny files, and two whose every entry fails, where each tool's
# exit status must say so: 20,000 tiny files under a password, tested with a wrong one, and 70,000
# tiny entries whose local headers each reach into the next (written record by record; no tool
# writes them). Later runs reuse them.
#
# Output, one line per peer and work ("MB/s" counts uncompressed bytes; for listing, the bytes the
# entries hold, so the ratio is what matters):
#   unzip/<work>/<archive> ours=<MB/s> <peer>=<MB/s> ratio=<ours/peer>
#   unzip/test-failing/<archive> ...: the same, over an archive whose every entry fails
#   unzip/rss/big1g ours=<peak MiB> <peer>=<peak MiB> ratio=<ours/peer>
# A peer that cannot handle an archive (method not supported, tool missing) is left out, with a
# note on stderr.
import os
import random
import shutil
import subprocess
import sys
import time
import zipfile
import zlib
from pathlib import Path

# The ZIP records the test fixtures write field by field, shared with them.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "fixtures"))
from zip_records import central_header, end_record, local_header

# bench_unzip passes the zp to measure and the corpus folder (in the build tree).
ZP = Path(sys.argv[1] if len(sys.argv) > 1 else "build/release/tools/zp/zp").resolve()
WORK = Path(sys.argv[2] if len(sys.argv) > 2 else "build/release/bench/unzip-corpus").resolve()
PASSWORD = "bench-password"
RUNS = 3
MB = 1 << 20


def note(msg):
    print(msg, file=sys.stderr, flush=True)


# --- The corpus ------------------------------------------------------------------------------------

def words(rng, count):
    vocab = ["".join(rng.choice("etaoinshrdlucmfwypvbgkjqxz") for _ in range(rng.randint(2, 11))) for _ in range(6000)]
    weights = [1.0 / (i + 1) for i in range(len(vocab))]  # a Zipf-like spread, as in prose
    return rng.choices(vocab, weights=weights, k=count)


def text_bytes(rng, size):
    out = []
    total = 0
    while total < size:
        ws = words(rng, 200000)
        lines = [" ".join(ws[i:i + 12]).capitalize() + "." for i in range(0, len(ws), 12)]
        chunk = "\n".join(lines).encode() + b"\n"
        out.append(chunk)
        total += len(chunk)
    return b"".join(out)[:size]


def source_bytes(rng, size):
    idents = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz_") for _ in range(rng.randint(3, 14))) for _ in range(3000)]
    templates = [
        "    if ({a} != {b}) return {c};", "  for (int {a} = 0; {a} < {b}; ++{a}) {{", "    {a}->{b}({c}, {d});",
        "  const auto {a} = {b}.{c}();", "}}", "", "// {a} {b} {c} {d}", "static int {a}(int {b}, char* {c});",
        "#include <{a}/{b}.h>", "    {a} += {b} * {c};", "  return {a}[{b}] == {c};", "struct {a} {{ int {b}; long {c}; }};",
    ]
    out = []
    total = 0
    while total < size:
        lines = []
        for _ in range(20000):
            t = rng.choice(templates)
            lines.append(t.format(a=rng.choice(idents), b=rng.choice(idents), c=rng.choice(idents), d=rng.choice(idents)))
        chunk = ("\n".join(lines) + "\n").encode()
        out.append(chunk)
        total += len(chunk)
    return b"".join(out)[:size]


def binary_bytes(rng, size):
    # Records with small-alphabet fields, repeats of earlier stretches and some noise, roughly as
    # compressible as executables and libraries.
    small = bytes.maketrans(bytes(range(256)), bytes((i % 24) for i in range(256)))
    out = bytearray()
    while len(out) < size:
        kind = rng.random()
        n = rng.randint(64, 4096)
        if kind < 0.45 and len(out) > 65536:
            at = rng.randint(len(out) - 65536, len(out) - n)
            out += out[at:at + n]
        elif kind < 0.85:
            out += rng.randbytes(n).translate(small)
        else:
            out += rng.randbytes(n)
    return bytes(out[:size])


def compressed_bytes(rng, size):
    return rng.randbytes(size)


CLASSES = [("text", text_bytes, 80 * MB), ("source", source_bytes, 60 * MB), ("binary", binary_bytes, 60 * MB),
           ("compressed", compressed_bytes, 50 * MB)]


def make_mixed(dest):
    rng = random.Random(20261213)
    for name, maker, size in CLASSES:
        data = maker(rng, size)
        folder = dest / name
        folder.mkdir(parents=True, exist_ok=True)
        at = 0
        i = 0
        while at < len(data):
            n = min(len(data) - at, rng.choice([4096, 30000, 200000, 1 << 20, 4 << 20]))
            (folder / f"{name}_{i:04d}.dat").write_bytes(data[at:at + n])
            at += n
            i += 1
    return sum(size for _, _, size in CLASSES)


def run_quiet(cmd, cwd=None):
    subprocess.run(cmd, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def build_corpus():
    WORK.mkdir(parents=True, exist_ok=True)
    stamp = WORK / "complete"
    if stamp.exists():
        return
    note(f"bench_unzip: making the corpus in {WORK} (once; a few minutes)")
    src = WORK / "mixed"
    if src.exists():
        shutil.rmtree(src)
    make_mixed(src)
    archives = WORK / "archives"
    archives.mkdir(exist_ok=True)
    for name, cmd in [
        ("deflate", ["zip", "-q", "-r", "-6"]),
        ("encrypted", ["zip", "-q", "-r", "-6", "-P", PASSWORD]),
        ("bzip2", ["zip", "-q", "-r", "-Z", "bzip2"]),
    ]:
        out = archives / f"{name}.zip"
        out.unlink(missing_ok=True)
        run_quiet(cmd + [str(out), "."], cwd=src)
    for name, method in [("deflate64", "Deflate64"), ("lzma", "LZMA"), ("ppmd", "PPMd")]:
        out = archives / f"{name}.zip"
        out.unlink(missing_ok=True)
        run_quiet(["7zz", "a", "-bso0", "-bsp0", "-tzip", f"-mm={method}", "-mmt=4", str(out), "."], cwd=src)
    # One entry of 1 GiB: the mixed corpus over and over, in a file written and zipped once.
    big = WORK / "big"
    big.mkdir(exist_ok=True)
    pieces = sorted(p for p in src.rglob("*.dat") if not p.parent.name == "compressed")
    with open(big / "big1g.dat", "wb") as f:
        left = 1 << 30
        while left > 0:
            for p in pieces:
                b = p.read_bytes()[:left]
                f.write(b)
                left -= len(b)
                if left <= 0:
                    break
    out = archives / "big1g.zip"
    out.unlink(missing_ok=True)
    run_quiet(["zip", "-q", "-6", str(out), "big1g.dat"], cwd=big)
    shutil.rmtree(big)
    # 100,000 tiny files in 1,000 folders.
    rng = random.Random(7)
    out = archives / "tiny100k.zip"
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for i in range(100000):
            z.writestr(f"d{i % 1000:03d}/file_{i:06d}.txt", f"entry {i} {rng.random()}\n" * (1 + i % 5))
    stamp.write_text("ok\n")


def build_locked():
    """20,000 tiny files in 200 folders, zipped with `zip -P`."""
    out = WORK / "archives" / "locked20k.zip"
    if out.exists():
        return out
    src = WORK / "locked"
    if src.exists():
        shutil.rmtree(src)
    for i in range(20000):
        p = src / f"d{i % 200:03d}" / f"file_{i:05d}.txt"
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_text(f"entry {i}\n")
    partial = out.with_suffix(".part")
    partial.unlink(missing_ok=True)
    run_quiet(["zip", "-q", "-r", "-P", PASSWORD, str(partial), "."], cwd=src)
    partial.rename(out)
    shutil.rmtree(src)
    return out


# --- Running the tools -----------------------------------------------------------------------------

# A child of this process starts with its resident size (the kernel keeps the peak across exec), so
# a tool's own peak below that of Python cannot be read from wait4: GNU time, a small process,
# starts the tool and reports it.
GNU_TIME = "/usr/bin/time"


def build_overlapping():
    """70,000 stored entries of one byte, each local header's extra field length (60) running over
    its data into the next header, so that every entry overlaps the next and the last the
    directory."""
    out = WORK / "archives" / "overlap70k.zip"
    if out.exists():
        return out
    body, directory = bytearray(), bytearray()
    data = b"x"
    crc = zlib.crc32(data)
    for i in range(70000):
        name = f"f{i:06d}.txt".encode()
        offset = len(body)
        body += local_header(name, crc=crc, compressed_size=1, extra_length=60) + data
        directory += central_header(name, offset=offset, crc=crc, compressed_size=1)
    count = 70000 & 0xFFFF  # the 16-bit count wraps, as writers without Zip64 records leave it
    end = end_record(count=count, directory_size=len(directory), directory_offset=len(body))
    partial = out.with_suffix(".part")
    partial.write_bytes(bytes(body + directory + end))
    partial.rename(out)
    return out


def run_once(cmd, prepare=None, rss=False, fails=False):
    """Wall time and peak RSS (MiB) of one run; None when the tool is missing or fails (when fails,
    None when it does not fail)."""
    if prepare:
        prepare()
    report = None
    if rss and os.access(GNU_TIME, os.X_OK):
        report = WORK / "peak-rss.txt"
        cmd = [GNU_TIME, "-f", "%M", "-o", str(report)] + cmd
    t0 = time.perf_counter()
    try:
        p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    except FileNotFoundError:
        return None
    _, status, usage = os.wait4(p.pid, 0)
    elapsed = time.perf_counter() - t0
    if (os.waitstatus_to_exitcode(status) != 0) != fails:
        return None
    peak_kib = usage.ru_maxrss
    if report is not None:
        peak_kib = int(report.read_text().split()[-1])
    return elapsed, peak_kib / 1024.0


def timed_together(cmds, prepare=None, rss=False, fails=False):
    """Best wall time and largest peak RSS of each named command over RUNS rounds; a round runs every
    command once, in turn, so that a change of the machine's load between rounds reaches all of
    them alike instead of the three runs of one tool. A tool that fails once is left out (None)."""
    best = {name: None for name in cmds}
    peak = {name: 0.0 for name in cmds}
    failed = set()
    for _ in range(RUNS):
        for name, cmd in cmds.items():
            if name in failed:
                continue
            got = run_once(cmd, prepare, rss, fails)
            if got is None:
                failed.add(name)
                best[name] = None
                continue
            elapsed, rss = got
            best[name] = elapsed if best[name] is None else min(best[name], elapsed)
            peak[name] = max(peak[name], rss)
    return {name: (best[name], peak[name]) for name in cmds}


def python_cmd(action, archive, dest=None):
    if action == "test":
        body = f"import zipfile,sys;z=zipfile.ZipFile({str(archive)!r});sys.exit(0 if z.testzip() is None else 1)"
    elif action == "extract":
        body = f"import zipfile;z=zipfile.ZipFile({str(archive)!r});z.extractall({str(dest)!r})"
    else:
        body = f"import zipfile;z=zipfile.ZipFile({str(archive)!r});[i.filename for i in z.infolist()]"
    return [sys.executable, "-c", body]


# Python's zipfile decrypts in pure Python (about 1 MB/s), so it is left out of the encrypted
# archive, where it would take most of the benchmark's time.
def peers(work, archive, dest, password):
    a = str(archive)
    d = str(dest)
    pw = password
    if work == "test":
        return {
            "unzip": ["unzip", "-tq"] + (["-P", pw] if pw else []) + [a],
            # bsdtar -t only lists; decoding every entry to nothing is its test.
            "bsdtar": ["bsdtar", "-xOf", a] + (["--passphrase", pw] if pw else []),
            "7zz": ["7zz", "t", "-mmt1", "-bso0", "-bsp0"] + ([f"-p{pw}"] if pw else []) + [a],
        } | ({} if pw else {"python": python_cmd("test", archive)})
    if work == "extract":
        return {
            "unzip": ["unzip", "-oq"] + (["-P", pw] if pw else []) + [a, "-d", d],
            "bsdtar": ["bsdtar", "-xf", a, "-C", d] + (["--passphrase", pw] if pw else []),
            "7zz": ["7zz", "x", "-mmt1", "-y", "-bso0", "-bsp0", f"-o{d}"] + ([f"-p{pw}"] if pw else []) + [a],
        } | ({} if pw else {"python": python_cmd("extract", archive, dest)})
    return {
        "unzip": ["unzip", "-Z1", a],
        "bsdtar": ["bsdtar", "-tf", a],
        "7zz": ["7zz", "l", "-bso0", a],
        "python": python_cmd("list", archive),
    }


def ours(work, archive, dest, password):
    cmd = [str(ZP), work] + (["--password", password] if password else []) + [str(archive)]
    if work == "extract":
        cmd.append(str(dest))
    return cmd


def uncompressed_size(archive, password):
    with zipfile.ZipFile(archive) as z:
        return sum(i.file_size for i in z.infolist())


def compare(work, name, archive, password=None, rss=False, fails=False):
    dest = WORK / "out"

    def fresh():
        if dest.exists():
            shutil.rmtree(dest)
        dest.mkdir()

    prepare = fresh if work == "extract" else None
    size = uncompressed_size(archive, password) / 1e6
    cmds = {"ours": ours(work, archive, dest, password)} | peers(work, archive, dest, password)
    if rss and not os.access(GNU_TIME, os.X_OK):
        note(f"bench_unzip: {GNU_TIME} is missing: peaks below this script's own resident size read as that size")
    results = timed_together(cmds, prepare, rss, fails)
    our_time, our_rss = results.pop("ours")
    label = f"{work}-failing" if fails else work
    if our_time is None:
        note(f"bench_unzip: zp {work} {'passed' if fails else 'failed'} on {name}")
        return
    for peer, (t, peak) in results.items():
        if t is None:
            note(f"bench_unzip: {peer} cannot {work} {name}; left out")
            continue
        print(f"unzip/{label}/{name} ours={size / our_time:.1f} {peer}={size / t:.1f} ratio={t / our_time:.2f}", flush=True)
        if rss:
            print(f"unzip/rss/{name} ours={our_rss:.1f} {peer}={peak:.1f} ratio={our_rss / peak:.2f}", flush=True)
    if dest.exists():
        shutil.rmtree(dest)


def main():
    if not ZP.exists():
        note(f"bench_unzip: {ZP} is missing (build the zp target)")
        return 1
    build_corpus()
    archives = WORK / "archives"
    for name in ["deflate", "encrypted", "bzip2", "deflate64", "lzma", "ppmd"]:
        password = PASSWORD if name == "encrypted" else None
        for work in ["test", "extract"]:
            compare(work, name, archives / f"{name}.zip", password)
    compare("test", "big1g", archives / "big1g.zip", rss=True)
    for work in ["list", "test", "extract"]:
        compare(work, "tiny100k", archives / "tiny100k.zip")
    compare("test", "locked20k", build_locked(), password="wrong-password", fails=True)
    compare("test", "overlap70k", build_overlapping(), fails=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
