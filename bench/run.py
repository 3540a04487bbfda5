#!/usr/bin/env python3
"""Measures vorn against the compressors people use instead.

    bench/run.py [--full] [--vorn PATH] [--tiers LIST] [--codecs LIST]
                 [--tools LIST] [--classes LIST] [--threads N] [--whole]
                 [--timeout S] [--keep] [--preset NAME]

For every class of the corpus (bench/corpus.py builds it when missing) it
runs `vorn c` at every tier that works and with `-codec=store`, and the
peers: xz -9e, zstd -19 --long=27, zstd --ultra -22, 7z (LZMA2 ultra and
PPMd), bzip2 -9, brotli -q 11 and zpaq -method 4 and 5; --codecs adds vorn
rows with one codec forced (-codec=NAME). Every archive is extracted
again and compared byte for byte with its input; a difference, or a tool
that fails, is reported loudly and makes the exit code 1. A vorn tier or
codec that this build cannot make (vorn answers "unknown codec") is a row
marked "not built", which is no failure.

--threads N runs every tool that has a thread option with N threads (vorn
-TN, xz and zstd -TN, 7z -mmtN, zpaq -threads N); the others use one.

Presets (options given besides a preset override it):
  tcm-text  the strongest tcm codecs on the text class against zpaq -method
            5, one thread each: -codec=tcm-max and -codec=tcm-supermax;
  tiers     every tier (-fast, the default balanced, -max, -supermax)
            against zpaq -method 4 and 5, xz -9e and 7z LZMA2 -mx=9 on the
            whole mixed corpus (every class and their total).

The archivers (vorn, 7z, zpaq) are given the class folder; the stream
compressors (xz, zstd, bzip2, brotli) a tar of it, made before the clock
starts, and their extraction is the decompression back to that tar.

Results go to bench/work/<mode>/results/<time>/: results.csv,
results.md (also printed) and plot.png (total size against compression
speed, one point per tool). Times are wall-clock seconds of the command;
CPU seconds (user + system) and peak memory (maximum resident set) come from
/usr/bin/time -v. Speeds are MB (10^6 bytes) of original input per second.
"""

import argparse
import csv
import datetime
import os
import platform
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

BENCH = Path(__file__).resolve().parent
REPO = BENCH.parent
TIME = "/usr/bin/time"

TIERS = ["fast", "balanced", "max", "supermax"]

PRESETS = {
    "tcm-text": {"classes": "text", "tiers": "none", "codecs": "tcm-max,tcm-supermax",
                 "tools": "vorn-tcm-max,vorn-tcm-supermax,zpaq", "threads": 1},
    "tiers": {"tiers": ",".join(TIERS),
              "tools": "vorn-fast,vorn-balanced,vorn-max,vorn-supermax,zpaq-4,zpaq,xz,7z-lzma2"},
}
QUICK_TIERS = ["fast", "balanced"]


class Tool:
    """One compressor configuration. kind "stream" reads one file and
    writes to standard output; kind "archive" packs a folder named relative
    to its working folder and extracts into a given folder."""

    def __init__(self, tid, label, kind, binary, compress, extract, ext):
        self.id, self.label, self.kind, self.binary = tid, label, kind, binary
        self.ext = ext  # some tools add their own extension when it is missing
        self.compress, self.extract = compress, extract


def first_binary(*names):
    for n in names:
        p = shutil.which(n)
        if p:
            return p
    return None


def peer_tools(threads=0):
    sevenzip = first_binary("7zz", "7z", "7za")
    quiet7 = ["-bd", "-bso0", "-bsp0"]
    # Thread options, only when --threads asks for a count.
    t_xz = [f"-T{threads}"] if threads else []
    t_7z = [f"-mmt{threads}"] if threads else []
    t_zpaq = ["-threads", str(threads)] if threads else []
    return [
        Tool("xz", "xz -9e", "stream", first_binary("xz"),
             lambda b, i, a: [b, "-9e"] + t_xz + ["-c", i],
             lambda b, a, o: [b, "-d", "-c", a], ".tar.xz"),
        Tool("zstd-19", "zstd -19 --long=27", "stream", first_binary("zstd"),
             lambda b, i, a: [b, "-19", "--long=27"] + t_xz + ["-q", "-c", i],
             lambda b, a, o: [b, "-d", "--long=27", "-q", "-c", a], ".tar.zst"),
        Tool("zstd-22", "zstd --ultra -22", "stream", first_binary("zstd"),
             lambda b, i, a: [b, "--ultra", "-22"] + t_xz + ["-q", "-c", i],
             lambda b, a, o: [b, "-d", "--long=27", "-q", "-c", a], ".tar.zst"),
        Tool("7z-lzma2", "7z LZMA2 -mx=9", "archive", sevenzip,
             lambda b, i, a: [b, "a", "-t7z", "-m0=LZMA2", "-mx=9"] + t_7z + quiet7 + [a, i],
             lambda b, a, o: [b, "x", "-y"] + quiet7 + ["-o" + o, a], ".7z"),
        Tool("7z-ppmd", "7z PPMd -mx=9", "archive", sevenzip,
             lambda b, i, a: [b, "a", "-t7z", "-m0=PPMd", "-mx=9"] + t_7z + quiet7 + [a, i],
             lambda b, a, o: [b, "x", "-y"] + quiet7 + ["-o" + o, a], ".7z"),
        Tool("bzip2", "bzip2 -9", "stream", first_binary("bzip2"),
             lambda b, i, a: [b, "-9", "-c", i],
             lambda b, a, o: [b, "-d", "-c", a], ".tar.bz2"),
        Tool("brotli", "brotli -q 11", "stream", first_binary("brotli"),
             lambda b, i, a: [b, "-q", "11", "-c", i],
             lambda b, a, o: [b, "-d", "-c", a], ".tar.br"),
        Tool("zpaq-4", "zpaq -method 4", "archive", first_binary("zpaq"),
             lambda b, i, a: [b, "a", a, i, "-method", "4"] + t_zpaq,
             lambda b, a, o: [b, "x", a, "-to", o] + t_zpaq, ".zpaq"),
        Tool("zpaq", "zpaq -method 5", "archive", first_binary("zpaq"),
             lambda b, i, a: [b, "a", a, i, "-method", "5"] + t_zpaq,
             lambda b, a, o: [b, "x", a, "-to", o] + t_zpaq, ".zpaq"),
    ]


def vorn_tool(binary, option, extract_options, threads=0):
    name = option.lstrip("-").replace("codec=", "")
    t = [f"-T{threads}"] if threads else []
    return Tool("vorn-" + name, "vorn " + option, "archive", binary,
                lambda b, i, a: [b, "c", option] + t + [i, a],
                lambda b, a, o: [b, "d"] + extract_options + t + [a, o], ".qel")


NOT_BUILT = "not built"


# ---------------------------------------------------------------- running

class Measure:
    def __init__(self):
        self.rc, self.wall, self.cpu, self.peak_mb, self.err = 0, 0.0, 0.0, 0.0, ""


def run_timed(argv, cwd, stdout_path, log, timeout):
    """Runs argv under /usr/bin/time -v; standard output goes to
    stdout_path (or the log). Returns a Measure."""
    m = Measure()
    tf = Path(cwd) / ".time-v.txt"
    log.write("$ (cd %s && %s)%s\n" % (cwd, " ".join(argv),
              " > " + str(stdout_path) if stdout_path else ""))
    log.flush()
    out = open(stdout_path, "wb") if stdout_path else log
    t0 = time.perf_counter()
    # A session of its own, so that a timeout ends the tool too and not
    # only the time program that runs it.
    proc = subprocess.Popen([TIME, "-v", "-o", str(tf)] + argv, cwd=cwd, stdout=out,
                            stderr=subprocess.PIPE, start_new_session=True)
    try:
        _, err = proc.communicate(timeout=timeout or None)
        m.rc = proc.returncode
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        _, err = proc.communicate()
        m.rc = -1
        err = f"timed out after {timeout:g} s\n".encode() + err
    m.wall = time.perf_counter() - t0
    if stdout_path:
        out.close()
    m.err = err.decode("utf-8", "replace")
    if m.err:
        log.write(m.err if m.err.endswith("\n") else m.err + "\n")
    user = system = 0.0
    if tf.is_file():
        for line in tf.read_text(errors="replace").splitlines():
            line = line.strip()
            if line.startswith("User time (seconds):"):
                user = float(line.split(":")[1])
            elif line.startswith("System time (seconds):"):
                system = float(line.split(":")[1])
            elif line.startswith("Maximum resident set size (kbytes):"):
                m.peak_mb = int(line.split(":")[1]) * 1024 / 1e6
        tf.unlink()
    m.cpu = user + system
    return m


def same_bytes(a, b):
    if a.stat().st_size != b.stat().st_size:
        return False
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x, y = fa.read(1 << 20), fb.read(1 << 20)
            if x != y:
                return False
            if not x:
                return True


def tree_files(root):
    out = {}
    for d, dirs, files in os.walk(root):
        for f in files:
            p = Path(d) / f
            out[p.relative_to(root).as_posix()] = p
    return out


def compare_trees(src, dst):
    """None when dst holds exactly the files of src with the same bytes,
    else a description of the first difference."""
    if not dst.is_dir():
        return f"{dst.name} missing from the extraction"
    a, b = tree_files(src), tree_files(dst)
    for rel in sorted(a):
        if rel not in b:
            return f"{rel} missing"
        if not same_bytes(a[rel], b[rel]):
            return f"{rel} differs"
    extra = sorted(set(b) - set(a))
    if extra:
        return f"{extra[0]} extra"
    return None


def last_line(text):
    lines = [l for l in text.strip().splitlines() if l.strip()]
    return lines[-1].strip() if lines else ""


class Row:
    def __init__(self, group, tool, files, inbytes):
        self.group, self.tool, self.files, self.inbytes = group, tool, files, inbytes
        self.size = 0
        self.c = self.d = None
        self.status = "ok"


def bench_one(tool, group, src, tar, tmp, log, timeout):
    """Compresses src (a folder) or its tar with tool, extracts, compares."""
    files = tree_files(src)
    row = Row(group, tool, len(files), sum(p.stat().st_size for p in files.values()))
    work = tmp / f"{group}.{tool.id}"
    if work.exists():
        shutil.rmtree(work)
    work.mkdir(parents=True)
    arc = work / ("archive" + tool.ext)
    out = work / "out"
    out.mkdir()
    if tool.kind == "stream":
        row.c = run_timed(tool.compress(tool.binary, str(tar), str(arc)), work, arc, log, timeout)
    else:
        row.c = run_timed(tool.compress(tool.binary, src.name, str(arc)), src.parent, None, log, timeout)
    if row.c.rc != 0 or not arc.is_file():
        row.status = f"FAILED to compress (exit {row.c.rc}): {last_line(row.c.err)}"
        shutil.rmtree(work)
        return row
    row.size = arc.stat().st_size
    if tool.kind == "stream":
        back = out / "back.tar"
        row.d = run_timed(tool.extract(tool.binary, str(arc), str(out)), work, back, log, timeout)
        problem = None if (back.is_file() and same_bytes(tar, back)) else "the tar differs"
    else:
        row.d = run_timed(tool.extract(tool.binary, str(arc), str(out)), work, None, log, timeout)
        problem = compare_trees(src, out / src.name)
    if row.d.rc != 0:
        row.status = f"FAILED to extract (exit {row.d.rc}): {last_line(row.d.err)}"
    elif problem:
        row.status = f"MISMATCH: {problem}"
    shutil.rmtree(work)
    return row


def make_tar(src, tar):
    subprocess.run(["tar", "--sort=name", "--format=gnu", "--owner=0", "--group=0",
                    "--numeric-owner", "--mtime=@0", "-C", str(src.parent),
                    "-cf", str(tar), src.name], check=True)


# ---------------------------------------------------------------- vorn probe

def probe_vorn(binary, tiers, codecs, threads, tmp, log):
    """The vorn configurations to run, those this build cannot make (rows
    marked "not built"), and notes on the ones left out.

    vorn is left out (softly, with a note) when it cannot compress and
    extract a small probe with -codec=store: the program is not built, or
    is a build without those commands. A tier is left out when vorn rejects
    it with "unknown codec" (a codec it names is not in that build). Any other
    failure, and any difference in a round trip, is no reason to skip: the
    configuration runs and the failure is reported loudly there."""
    if not binary or not os.access(binary, os.X_OK):
        return [], [], [f"vorn not found at {binary} (build it with scripts/build.sh); vorn rows skipped"]
    probe = tmp / "probe"
    src = probe / "input"
    src.mkdir(parents=True)
    (src / "words.txt").write_text("".join(f"line {i} of the probe\n" for i in range(2000)))
    (src / "bytes.bin").write_bytes(bytes(range(256)) * 64)

    def run(argv):
        res = subprocess.run(argv, cwd=probe, capture_output=True, text=True)
        log.write(f"probe: {' '.join(argv)}: exit {res.returncode}\n{res.stderr}")
        return res

    def why(res):
        msg = last_line(res.stderr)
        for line in res.stderr.splitlines():
            if line.startswith("unknown codec"):
                msg = line.strip()
        return f"exit {res.returncode}: {msg}" if msg else f"exit {res.returncode}"

    arc = probe / "probe.qel"
    res = run([binary, "c", "-codec=store", "input", str(arc)])
    if res.returncode != 0 or not arc.is_file():
        shutil.rmtree(probe)
        return [], [], [f"vorn cannot compress yet (vorn c -codec=store: {why(res)}); vorn rows skipped"]
    tools, notes = [], []
    # Every command checks the codecs of the tier it is given, the default
    # one too, although extraction takes each block's codec from the
    # archive. When the default tier names codecs the measured build lacks,
    # extract with -codec=store, which changes nothing else.
    extract_options = []
    (probe / "out").mkdir()
    res = run([binary, "d", str(arc), str(probe / "out")])
    if res.returncode != 0 and "unknown codec" in res.stderr:
        extract_options = ["-codec=store"]
        shutil.rmtree(probe / "out")
        (probe / "out").mkdir()
        res = run([binary, "d"] + extract_options + [str(arc), str(probe / "out")])
        if res.returncode == 0:
            notes.append("vorn d runs with -codec=store: without it, it stops on the default "
                         "tier's unbuilt codecs")
    if res.returncode != 0:
        shutil.rmtree(probe)
        return [], [], [f"vorn cannot extract yet (vorn d: {why(res)}); vorn rows skipped"]

    unbuilt = []
    options = ["-" + t for t in tiers] + ["-codec=" + c for c in codecs]
    for option in options:
        arc = probe / "probe-option.qel"
        res = run([binary, "c", option, "input", str(arc)])
        tool = vorn_tool(binary, option, extract_options, threads)
        if res.returncode != 0 and "unknown codec" in res.stderr:
            notes.append(f"vorn {option} not built: {why(res).split(': ', 1)[-1]}")
            unbuilt.append(tool)
        else:
            tools.append(tool)
        if arc.exists():
            arc.unlink()
    tools.append(vorn_tool(binary, "-codec=store", extract_options, threads))
    shutil.rmtree(probe)
    return tools, unbuilt, notes


# ---------------------------------------------------------------- reporting

def mbps(nbytes, seconds):
    return nbytes / 1e6 / seconds if seconds > 0 else 0.0


class Total:
    """Sum of a tool's rows over the classes."""

    def __init__(self, group, tool, rows):
        self.group, self.tool = group, tool
        self.files = sum(r.files for r in rows)
        self.inbytes = sum(r.inbytes for r in rows)
        self.size = sum(r.size for r in rows)
        bad = [r for r in rows if r.status != "ok"]
        self.status = "ok" if not bad else f"incomplete: {len(bad)} class(es) failed"
        if rows and all(r.status == NOT_BUILT for r in rows):
            self.status = NOT_BUILT
        self.c, self.d = Measure(), Measure()
        for attr in ("c", "d"):
            agg = getattr(self, attr)
            ms = [getattr(r, attr) for r in rows if getattr(r, attr)]
            agg.wall = sum(m.wall for m in ms)
            agg.cpu = sum(m.cpu for m in ms)
            agg.peak_mb = max((m.peak_mb for m in ms), default=0.0)
        if self.status == NOT_BUILT:
            self.c = self.d = None


def row_values(r, peers_by_size):
    ok = r.status == "ok"
    vals = {
        "class": r.group, "tool": r.tool.label, "tool_id": r.tool.id, "files": r.files,
        "input_bytes": r.inbytes, "compressed_bytes": r.size if ok else "",
        "ratio": f"{r.inbytes / r.size:.3f}" if ok and r.size else "",
        "bits_per_byte": f"{r.size * 8 / r.inbytes:.3f}" if ok and r.inbytes else "",
        "compress_s": f"{r.c.wall:.3f}" if r.c else "",
        "compress_MBps": f"{mbps(r.inbytes, r.c.wall):.2f}" if r.c and ok else "",
        "compress_cpu_s": f"{r.c.cpu:.2f}" if r.c else "",
        "compress_peak_MB": f"{r.c.peak_mb:.1f}" if r.c else "",
        "extract_s": f"{r.d.wall:.3f}" if r.d else "",
        "extract_MBps": f"{mbps(r.inbytes, r.d.wall):.2f}" if r.d and ok else "",
        "extract_cpu_s": f"{r.d.cpu:.2f}" if r.d else "",
        "extract_peak_MB": f"{r.d.peak_mb:.1f}" if r.d else "",
        "status": r.status,
    }
    for pid, psize in peers_by_size.items():
        vals["vs_" + pid] = f"{psize / r.size:.3f}" if ok and r.size and psize else ""
    return vals


def group_rows(rows, group):
    return [r for r in rows if r.group == group]


def peer_sizes(rows, peers):
    sizes = {}
    for p in peers:
        match = [r for r in rows if r.tool.id == p.id and r.status == "ok"]
        sizes[p.id] = match[0].size if match else 0
    return sizes


def markdown_table(rows, peers):
    sizes = peer_sizes(rows, peers)
    head = ["tool", "size (bytes)", "ratio", "comp. MB/s", "extr. MB/s",
            "comp. CPU s", "extr. CPU s", "comp. peak MB", "extr. peak MB"]
    head += ["vs " + p.id for p in peers] + ["check"]
    lines = ["| " + " | ".join(head) + " |",
             "|" + "|".join(["---"] + ["---:"] * (len(head) - 2) + ["---"]) + "|"]
    best = min((r.size for r in rows if r.status == "ok" and r.size), default=0)
    for r in rows:
        v = row_values(r, sizes)
        size = f"{r.size:,}" if r.status == "ok" else "—"
        if r.status == "ok" and r.size == best:
            size = f"**{size}**"
        cells = [v["tool"], size, v["ratio"], v["compress_MBps"], v["extract_MBps"],
                 v["compress_cpu_s"], v["extract_cpu_s"], v["compress_peak_MB"],
                 v["extract_peak_MB"]]
        cells += [v["vs_" + p.id] for p in peers]
        cells.append(r.status if r.status in ("ok", NOT_BUILT) else f"**{r.status}**")
        lines.append("| " + " | ".join(str(c) for c in cells) + " |")
    return "\n".join(lines)


def machine_line():
    cpu = platform.processor() or "unknown processor"
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    mem = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / 2**30
    return f"{cpu}, {os.cpu_count()} cores, {mem:.0f} GiB"


def tool_versions(tools):
    out = []
    for t in tools:
        if t.id.startswith("vorn"):
            continue
        name = Path(t.binary).name
        if any(name == Path(x).name for x, _ in out):
            continue
        argv = {"xz": [t.binary, "--version"], "zstd": [t.binary, "--version"],
                "brotli": [t.binary, "--version"], "bzip2": [t.binary, "--help"],
                }.get(name, [t.binary])
        try:
            res = subprocess.run(argv, capture_output=True, text=True, timeout=20)
            text = (res.stdout + res.stderr).strip().splitlines()
            text = [l for l in text if l.strip()]
            out.append((t.binary, text[0].strip() if text else "?"))
        except (OSError, subprocess.TimeoutExpired):
            out.append((t.binary, "?"))
    return out


def vorn_version(binary):
    try:
        rev = subprocess.run(["git", "-C", str(REPO), "rev-parse", "--short", "HEAD"],
                             capture_output=True, text=True).stdout.strip()
    except OSError:
        rev = ""
    return f"{binary} (source at {rev or 'unknown revision'})"


def write_plot(rows, title, outdir, notes):
    gp = shutil.which("gnuplot")
    # store is left out: its point, far off to the right at the input's
    # size, would squeeze every other point into one corner.
    ok = [r for r in rows if r.status == "ok" and r.c and r.c.wall > 0
          and r.tool.id != "vorn-store"]
    if not ok:
        return None
    # One data block per tool, headed by its label, so that each tool is
    # its own series with its own entry in the key: labels beside the
    # points would overlap where tools are close.
    dat = outdir / "plot.dat"
    with open(dat, "w") as f:
        for r in ok:
            f.write(f'"{r.tool.label}"\n{mbps(r.inbytes, r.c.wall):.4f} {r.size / 1e6:.4f}\n\n\n')
    nvorn = sum(1 for r in ok if r.tool.id.startswith("vorn"))
    script = outdir / "plot.gp"
    script.write_text(f"""\
set terminal pngcairo size 1100,700 font ",10"
set output '{outdir / "plot.png"}'
set title "{title}"
set xlabel "compression speed, MB/s (log scale)"
set ylabel "compressed size, MB"
set logscale x
set grid
set key outside right top spacing 1.3
set offsets graph 0.05, graph 0.05, graph 0.05, graph 0.05
plot for [i=0:{len(ok) - 1}] '{dat}' index i using 1:2 title columnheader(1) \\
     with points pt (i < {nvorn} ? 7 : 5 + 2 * (i % 4)) ps 2 lc (i + 1)
""")
    if not gp:
        notes.append("gnuplot not installed (bench/setup.sh installs it); no plot")
        return None
    res = subprocess.run([gp, str(script)], capture_output=True, text=True)
    if res.returncode != 0:
        notes.append(f"gnuplot failed: {last_line(res.stderr)}")
        return None
    return outdir / "plot.png"


# ---------------------------------------------------------------- main

def read_classes(base):
    out = {}
    with open(base / "classes.tsv") as f:
        next(f)
        for line in f:
            name, files, size, desc = line.rstrip("\n").split("\t")
            out[name] = (int(files), int(size), desc)
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--full", action="store_true",
                    help="full corpus and every tier (default: the quick mode)")
    ap.add_argument("--vorn", default=str(REPO / "build" / "vorn"),
                    help="the vorn program (default: build/vorn)")
    ap.add_argument("--tiers", help="comma-separated tiers to try (default: "
                    f"{','.join(QUICK_TIERS)} in quick mode, {','.join(TIERS)} in full mode)")
    ap.add_argument("--codecs", help="comma-separated vorn codecs forced with -codec=NAME, "
                    "one row each, e.g. tcm-max,tcm-supermax")
    ap.add_argument("--threads", type=int, default=0,
                    help="threads for every tool that has the option (default: each tool's own)")
    ap.add_argument("--preset", choices=sorted(PRESETS), help="a prepared comparison (see above)")
    ap.add_argument("--tools", help="comma-separated tool ids to run (default: all), "
                    "e.g. vorn-store,vorn-fast,xz,zstd-19,zstd-22,7z-lzma2,7z-ppmd,bzip2,brotli,zpaq")
    ap.add_argument("--classes", help="comma-separated classes to run (default: all)")
    ap.add_argument("--whole", action="store_true",
                    help="also pack the whole corpus as one archive per tool "
                    "(nearly doubles the run time)")
    ap.add_argument("--timeout", type=float, default=0,
                    help="seconds allowed to one command (default: no limit)")
    ap.add_argument("--work", type=Path, default=BENCH / "work",
                    help="scratch folder (default: bench/work)")
    ap.add_argument("--keep", action="store_true",
                    help="keep the tars made for the stream compressors (in the results folder)")
    args = ap.parse_args()
    if args.preset:
        for key, value in PRESETS[args.preset].items():
            if getattr(args, key) in (None, False, 0):
                setattr(args, key, value)

    mode = "full" if args.full else "quick"
    whole = args.whole
    tiers = args.tiers.split(",") if args.tiers else (TIERS if args.full else QUICK_TIERS)
    tiers = [t.strip().lstrip("-") for t in tiers if t.strip() and t.strip() != "none"]
    work = args.work.resolve()
    base = work / mode
    corpus = base / "corpus"
    if not (base / "classes.tsv").is_file() or not corpus.is_dir():
        cmd = [sys.executable, str(BENCH / "corpus.py"), "--work", str(work)]
        if args.full:
            cmd.append("--full")
        subprocess.run(cmd, check=True)
    classes = read_classes(base)
    if args.classes:
        wanted = [c.strip() for c in args.classes.split(",")]
        unknown = [c for c in wanted if c not in classes]
        if unknown:
            sys.exit(f"unknown class {unknown[0]} (have: {', '.join(classes)})")
        classes = {c: classes[c] for c in wanted}
    classes = {c: v for c, v in classes.items() if v[1] > 0}

    stamp = datetime.datetime.now().strftime("%Y%m%d-%H%M%S")
    outdir = base / "results" / stamp
    tmp = outdir / "tmp"
    tmp.mkdir(parents=True)
    latest = base / "results" / "latest"
    if latest.is_symlink() or latest.exists():
        latest.unlink()
    latest.symlink_to(stamp)
    log = open(outdir / "commands.log", "w")

    notes = []
    peers = []
    for t in peer_tools(args.threads):
        if t.binary:
            peers.append(t)
        else:
            notes.append(f"{t.label} skipped: not installed (bench/setup.sh installs it)")
    codecs = [c.strip() for c in args.codecs.split(",") if c.strip()] if args.codecs else []
    vorn_tools, unbuilt, vorn_notes = probe_vorn(os.path.abspath(args.vorn), tiers, codecs,
                                                 args.threads, tmp, log)
    notes += vorn_notes
    tools = vorn_tools + peers
    if args.tools:
        wanted = {x.strip() for x in args.tools.split(",")}
        tools = [t for t in tools if t.id in wanted]
        peers = [t for t in peers if t.id in wanted]
        unbuilt = [t for t in unbuilt if t.id in wanted]
    for n in notes:
        print(f"note: {n}", file=sys.stderr)
    if not tools and not unbuilt:
        print("no tool to run", file=sys.stderr)
        return 1

    groups = list(classes)
    if whole:
        groups.append("all")
    rows = []
    started = time.perf_counter()
    for group in groups:
        src = corpus if group == "all" else corpus / group
        tar = tmp / f"{group}.tar"
        if any(t.kind == "stream" for t in tools):
            make_tar(src, tar)
        for tool in tools:
            row = bench_one(tool, group, src, tar, tmp, log, args.timeout)
            rows.append(row)
            if row.status == "ok":
                print(f"[{group}] {tool.label}: {row.size} bytes, x{row.inbytes / row.size:.3f}, "
                      f"{mbps(row.inbytes, row.c.wall):.2f} MB/s, "
                      f"extract {mbps(row.inbytes, row.d.wall):.2f} MB/s, ok",
                      file=sys.stderr, flush=True)
            else:
                print(f"\n*** [{group}] {tool.label}: {row.status} ***\n",
                      file=sys.stderr, flush=True)
        for tool in unbuilt:
            files = tree_files(src)
            row = Row(group, tool, len(files), sum(p.stat().st_size for p in files.values()))
            row.status = NOT_BUILT
            rows.append(row)
            print(f"[{group}] {tool.label}: {NOT_BUILT}", file=sys.stderr, flush=True)
        if tar.exists() and not args.keep:
            tar.unlink()
    elapsed = time.perf_counter() - started

    totals = [Total("total", t, [r for r in rows if r.tool is t and r.group != "all"])
              for t in tools + unbuilt]
    all_rows = rows + totals

    fieldnames = list(row_values(totals[0], peer_sizes(totals, peers)).keys()) if totals else []
    with open(outdir / "results.csv", "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=["mode"] + fieldnames)
        w.writeheader()
        for group in ["total"] + groups:
            grows = group_rows(all_rows, group)
            sizes = peer_sizes(grows, peers)
            for r in grows:
                w.writerow({"mode": mode, **row_values(r, sizes)})

    total_in = sum(v[1] for v in classes.values())
    md = [f"# vorn benchmark, {mode} mode, {datetime.datetime.now():%Y-%m-%d %H:%M}", ""]
    md.append(f"- machine: {machine_line()}")
    md.append(f"- corpus: {corpus} ({sum(v[0] for v in classes.values())} files, "
              f"{total_in:,} bytes in {len(classes)} classes; manifest: {base / 'manifest.tsv'})")
    if vorn_tools:
        md.append(f"- vorn: {vorn_version(os.path.abspath(args.vorn))}")
    for binary, version in tool_versions(peers):
        md.append(f"- {binary}: {version}")
    md.append(f"- run time: {elapsed:.0f} s")
    md.append("- \"vs X\" is X's size divided by the row's size: above 1 the row is smaller. "
              "Speeds are MB of original input per second of wall time; the stream compressors "
              "read and restore a tar of the class, the archivers the folder itself.")
    for n in notes:
        md.append(f"- note: {n}")
    md.append("")
    md.append("## Commands")
    md.append("")
    md.append("| tool | compress | extract |")
    md.append("|---|---|---|")
    for t in tools + unbuilt:
        name = Path(t.binary).name
        if t.kind == "stream":
            c = " ".join(t.compress(name, "class.tar", "")) + f" > class{t.ext}"
            d = " ".join(t.extract(name, f"class{t.ext}", "")) + " > class.tar"
        else:
            c = " ".join(t.compress(name, "class", f"class{t.ext}"))
            d = " ".join(t.extract(name, f"class{t.ext}", "out"))
        md.append(f"| {t.label} | `{c}` | `{d}` |")
    md.append("")
    md.append("## Classes")
    md.append("")
    md.append("| class | files | bytes | what |")
    md.append("|---|---:|---:|---|")
    for c, (files, size, desc) in classes.items():
        md.append(f"| {c} | {files} | {size:,} | {desc} |")
    md.append("")
    sections = [("total", f"Total (sum of the {len(classes)} classes, {total_in:,} bytes)")]
    if whole:
        sections.append(("all", f"Whole corpus as one archive ({total_in:,} bytes)"))
    sections += [(c, f"{c}: {classes[c][2]} ({classes[c][0]} files, {classes[c][1]:,} bytes)")
                 for c in classes]
    for group, title in sections:
        md.append(f"## {title}")
        md.append("")
        md.append(markdown_table(group_rows(all_rows, group), peers))
        md.append("")

    plot = write_plot(totals, f"vorn benchmark ({mode}): total of {len(classes)} classes, "
                      f"{total_in / 1e6:.1f} MB", outdir, notes)
    if plot:
        md.insert(md.index("## Classes"), f"![size against compression speed]({plot.name})\n")
    text = "\n".join(md) + "\n"
    (outdir / "results.md").write_text(text)
    print(text)
    print(f"results: {outdir}/results.md, results.csv" + (", plot.png" if plot else ""))

    log.close()
    if not args.keep:
        shutil.rmtree(tmp, ignore_errors=True)
    failed = [r for r in rows if r.status not in ("ok", NOT_BUILT)]
    if failed:
        print(f"\n*** {len(failed)} FAILURE(S) ***", file=sys.stderr)
        for r in failed:
            print(f"***   [{r.group}] {r.tool.label}: {r.status}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
