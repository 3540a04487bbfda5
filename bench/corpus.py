#!/usr/bin/env python3
"""Assembles the benchmark corpus.

The corpus is a folder of real files in classes (text, C/C++ sources, x86-64
programs and libraries, Windows PE files, zip and jar files, PDF, PNG, JPEG,
WAV, gzip files, office documents, and a class of deflated containers of
every kind) taken from Debian packages, plus the standard corpora of
shared/corpus. The packages are fetched with
`apt-get download` and unpacked with `dpkg-deb -x` into a cache folder; they
are never installed, so the corpus is the same on every Debian 12 machine
with the same package versions, whatever else that machine has installed.

    bench/corpus.py [--full] [--work DIR]

writes DIR/<mode>/corpus/<class>/..., DIR/<mode>/manifest.tsv (one line per
file: class, size, checksum, package, version, path in the package) and
DIR/<mode>/classes.tsv (files and bytes per class), and prints the class
totals. The quick corpus is small (about 11 MB), the full one large.
"""

import argparse
import fnmatch
import hashlib
import os
import shutil
import subprocess
import sys
import tarfile
import zipfile
from pathlib import Path

BENCH = Path(__file__).resolve().parent
REPO = BENCH.parent
SHARED_CORPUS = REPO.parent / "shared" / "corpus"

KIB = 1024
MIB = 1024 * KIB

# Per class: how much to take, and the largest single file to take, so
# that one big file cannot stand for a whole class.
MODES = {
    "quick": {"budget": 768 * KIB, "file_cap": 384 * KIB,
              "standard": ["canterbury"],
              # The deflated class measures re-compression speed too, which
              # needs more than a few streams.
              "class_budget": {"deflated": (8 * MIB, 3 * MIB)}},
    "full": {"budget": 32 * MIB, "file_cap": 8 * MIB,
             "standard": ["calgary", "canterbury", "silesia"],
             "class_budget": {"deflated": (48 * MIB, 8 * MIB)}},
}


def is_text(head):
    return b"\0" not in head and len(head) > 0


def is_elf_x64(head):
    # ELF, 64-bit, little-endian, e_machine 62 (x86-64)
    return (head[:4] == b"\x7fELF" and len(head) >= 20 and head[4] == 2
            and head[5] == 1 and head[18:20] == b"\x3e\x00")


def is_pe(head):
    if head[:2] != b"MZ" or len(head) < 64:
        return False
    off = int.from_bytes(head[60:64], "little")
    return off + 4 <= len(head) and head[off:off + 4] == b"PE\0\0"


def magic(prefix):
    return lambda head: head.startswith(prefix)


def is_wav(head):
    return head[:4] == b"RIFF" and head[8:12] == b"WAVE"


def anything(head):
    return len(head) > 0


# class -> (description, check of the file's first 64 KiB,
#           [(package, [patterns of paths inside the package])])
# Patterns are fnmatch patterns, where "*" also crosses "/".
CLASSES = {
    "text": ("plain text and documentation", is_text, [
        ("vim-runtime", ["usr/share/vim/*/doc/*.txt"]),
        ("fortunes", ["usr/share/games/fortunes/*"]),
        ("perl-doc", ["usr/share/perl/*.pod"]),
        ("debian-reference-en", ["usr/share/debian-reference/*.html"]),
    ]),
    "source": ("C and C++ sources and headers", is_text, [
        ("linux-libc-dev", ["usr/include/*.h"]),
        ("libstdc++-12-dev", ["usr/include/c++/12/*"]),
        ("googletest", ["usr/src/googletest/*.cc", "usr/src/googletest/*.h"]),
        ("lttng-modules-dkms", ["usr/src/*.c", "usr/src/*.h"]),
    ]),
    "elf": ("x86-64 executables and libraries", is_elf_x64, [
        ("coreutils", ["*bin/*"]),
        ("libc6", ["*.so*"]),
        ("binutils-x86-64-linux-gnu", ["usr/bin/*", "*.so*"]),
        ("python3.11-minimal", ["usr/bin/*"]),
        ("libssl3", ["*.so*"]),
        ("libsqlite3-0", ["*.so*"]),
    ]),
    "pe": ("Windows PE executables and libraries (x86, x64 EFI, .NET)", is_pe, [
        ("nsis-common", ["*.exe", "*.dll"]),
        ("ipxe", ["*.efi"]),
        ("libmono-corlib4.5-dll", ["*.dll"]),
        ("libmono-system4.0-cil", ["*.dll"]),
    ]),
    "zip": ("zip, jar and wheel files", magic(b"PK\x03\x04"), [
        ("libguava-java", ["*.jar"]),
        ("ant", ["*.jar"]),
        ("libcommons-lang3-java", ["*.jar"]),
        ("junit4", ["*.jar"]),
        ("libhamcrest-java", ["*.jar"]),
        ("libcommons-cli-java", ["*.jar"]),
        ("libcommons-io-java", ["*.jar"]),
        ("libslf4j-java", ["*.jar"]),
        ("python3-pip-whl", ["*.whl"]),
        ("python3-setuptools-whl", ["*.whl"]),
    ]),
    "pdf": ("PDF documents", magic(b"%PDF"), [
        ("gnuplot-doc", ["*.pdf"]),
        ("asymptote-doc", ["*.pdf"]),
        ("libtasn1-doc", ["*.pdf"]),
        ("debian-reference-en", ["*.pdf"]),
    ]),
    "png": ("PNG images", magic(b"\x89PNG\r\n\x1a\n"), [
        ("adwaita-icon-theme", ["*.png"]),
        ("mate-backgrounds", ["*.png"]),
        ("lbreakout2-data", ["*.png"]),
        ("pingus-data", ["*.png"]),
    ]),
    "jpeg": ("JPEG photographs and images", magic(b"\xff\xd8\xff"), [
        ("mate-backgrounds", ["*.jpg"]),
        ("xplanet-images", ["*.jpg"]),
        ("pingus-data", ["*.jpg"]),
    ]),
    "wav": ("WAV sound", is_wav, [
        ("alsa-utils", ["*.wav"]),
        ("sound-icons", ["*.wav"]),
        ("lbreakout2-data", ["*.wav"]),
        ("pingus-data", ["*.wav"]),
    ]),
    "gzip": ("gzip-compressed files (manual pages, character maps)",
             magic(b"\x1f\x8b"), [
        ("manpages", ["usr/share/man/*.gz"]),
        ("manpages-dev", ["usr/share/man/*.gz"]),
        ("locales", ["usr/share/i18n/charmaps/*.gz"]),
    ]),
    "office": ("spreadsheets and documents (OpenDocument, xlsx, xls, docx, Gnumeric)",
               anything, [
        ("libreoffice-common", ["*.ot[tsp]", "*.od[tsp]"]),
        ("r-cran-readxl", ["*.xlsx", "*.xls"]),
        ("libspreadsheet-parseexcel-perl", ["*.xls"]),
        ("python3-docx", ["*.docx"]),
        ("gnumeric-common", ["*.gnumeric"]),
    ]),
    # Already-deflated files of every container kind vorn re-compresses.
    # Made ones (MADE below) join the packages' files: an epub, a docx and
    # an odt written with Python's zipfile, and a git pack of a repository
    # made in a scratch folder.
    "deflated": ("deflated containers (jar, docx/odt/xlsx, epub, PDF, PNG, git pack)",
                 anything, [
        ("libcommons-lang3-java", ["*.jar"]),
        ("junit4", ["*.jar"]),
        ("libhamcrest-java", ["*.jar"]),
        ("libcommons-io-java", ["*.jar"]),
        ("libcommons-cli-java", ["*.jar"]),
        ("python3-docx", ["*.docx"]),
        ("r-cran-readxl", ["*.xlsx"]),
        ("libtasn1-doc", ["*.pdf"]),
        ("debian-reference-en", ["*.pdf"]),
        ("gnuplot-doc", ["*.pdf"]),
        ("ant", ["*.jar"]),
        ("libguava-java", ["*.jar"]),
        ("adwaita-icon-theme", ["*.png"]),
        ("pingus-data", ["*.png"]),
    ]),
}

STANDARD = {
    "calgary": ("the Calgary corpus", ["calgary.tar.gz"]),
    "canterbury": ("the Canterbury corpus", ["cantrbry.tar.gz"]),
    "silesia": ("seven files of the Silesia corpus",
                ["silesia-dickens.zip", "silesia-mr.zip", "silesia-nci.zip",
                 "silesia-ooffice.zip", "silesia-osdb.zip",
                 "silesia-reymont.zip", "silesia-xml.zip"]),
}


def log(text):
    print(text, file=sys.stderr, flush=True)


def fetch_package(name, debs):
    """Downloads the package's .deb into debs (once) and unpacks it into
    debs/root/<name>; returns (tree, version) or (None, reason)."""
    tree = debs / "root" / name
    stamp = tree / ".unpacked"
    if stamp.is_file():
        return tree, stamp.read_text().strip()
    found = sorted(debs.glob(f"{name}_*.deb"), key=lambda p: p.stat().st_mtime)
    if not found:
        log(f"  downloading {name}")
        res = subprocess.run(["apt-get", "download", "-qq", name], cwd=debs,
                             capture_output=True, text=True)
        found = sorted(debs.glob(f"{name}_*.deb"), key=lambda p: p.stat().st_mtime)
        if res.returncode != 0 or not found:
            msg = (res.stderr.strip().splitlines() or ["apt-get download failed"])[-1]
            return None, msg + " (bench/setup.sh refreshes the package lists)"
    deb = found[-1]
    version = subprocess.run(["dpkg-deb", "-f", str(deb), "Version"],
                             capture_output=True, text=True, check=True).stdout.strip()
    if tree.exists():
        shutil.rmtree(tree)
    tree.mkdir(parents=True)
    subprocess.run(["dpkg-deb", "-x", str(deb), str(tree)], check=True)
    stamp.write_text(version + "\n")
    deb.unlink()  # the unpacked tree is all that is used again
    return tree, version


def package_files(tree, patterns):
    """Regular files (no links) under tree whose relative path matches."""
    out = []
    for root, dirs, files in os.walk(tree):
        dirs.sort()
        for f in sorted(files):
            p = Path(root) / f
            rel = p.relative_to(tree).as_posix()
            if rel == ".unpacked" or p.is_symlink() or not p.is_file():
                continue
            if any(fnmatch.fnmatchcase(rel, pat) for pat in patterns):
                out.append((rel, p))
    return out


def head_of(path, n=64 * KIB):
    with open(path, "rb") as f:
        return f.read(n)


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(MIB), b""):
            h.update(chunk)
    return h.hexdigest()


def spread_key(package, rel):
    # A stable order that mixes packages and folders, so that a budget
    # smaller than the candidates takes a spread rather than the first
    # folder in name order.
    return hashlib.sha1(f"{package}/{rel}".encode()).hexdigest()


# Classes whose packages take turns (see take_class).
MIXED_CLASSES = {"deflated"}

ZIP_TIME = (2020, 1, 1, 0, 0, 0)


def text_pieces(debs, count, notes):
    """Up to count (name, bytes) texts from the vim documentation."""
    tree, version = fetch_package("vim-runtime", debs)
    if tree is None:
        notes.append(f"deflated: package vim-runtime not available ({version})")
        return []
    files = package_files(tree, ["usr/share/vim/*/doc/*.txt"])
    return [(Path(rel).name, path.read_bytes()) for rel, path in files[:count]]


def write_zip(path, members, level=None):
    """A zip of (name, bytes, deflated) members with fixed dates, so that
    the file is the same on every run."""
    with zipfile.ZipFile(path, "w") as z:
        for name, data, deflated in members:
            info = zipfile.ZipInfo(name, ZIP_TIME)
            info.compress_type = zipfile.ZIP_DEFLATED if deflated else zipfile.ZIP_STORED
            if level is not None and deflated:
                z.writestr(info, data, compresslevel=level)
            else:
                z.writestr(info, data)


def make_epub(path, texts):
    members = [("mimetype", b"application/epub+zip", False),
               ("META-INF/container.xml",
                b'<?xml version="1.0"?><container version="1.0" '
                b'xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles>'
                b'<rootfile full-path="OEBPS/content.opf" '
                b'media-type="application/oebps-package+xml"/></rootfiles></container>', True)]
    items = []
    for i, (name, data) in enumerate(texts):
        body = data.decode("latin-1").replace("&", "&amp;").replace("<", "&lt;")
        xhtml = ('<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/'
                 f'xhtml"><head><title>{name}</title></head><body><pre>{body}</pre></body></html>')
        members.append((f"OEBPS/ch{i}.xhtml", xhtml.encode("utf-8"), True))
        items.append(f'<item id="c{i}" href="ch{i}.xhtml" media-type="application/xhtml+xml"/>')
    opf = ('<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0">'
           f'<manifest>{"".join(items)}</manifest></package>')
    members.append(("OEBPS/content.opf", opf.encode(), True))
    write_zip(path, members, level=9)


def make_docx(path, texts):
    paras = []
    for _, data in texts:
        for line in data.decode("latin-1").splitlines():
            line = line.replace("&", "&amp;").replace("<", "&lt;")
            paras.append(f"<w:p><w:r><w:t xml:space=\"preserve\">{line}</w:t></w:r></w:p>")
    doc = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document xmlns:w='
           '"http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>'
           + "".join(paras) + "</w:body></w:document>")
    types = ('<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats'
             '.org/package/2006/content-types"><Override PartName="/word/document.xml" '
             'ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.'
             'document.main+xml"/></Types>')
    write_zip(path, [("[Content_Types].xml", types.encode(), True),
                     ("word/document.xml", doc.encode("utf-8"), True)])


def make_odt(path, texts):
    paras = []
    for _, data in texts:
        for line in data.decode("latin-1").splitlines():
            line = line.replace("&", "&amp;").replace("<", "&lt;")
            paras.append(f"<text:p>{line}</text:p>")
    content = ('<?xml version="1.0" encoding="UTF-8"?><office:document-content xmlns:office='
               '"urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:'
               'tc:opendocument:xmlns:text:1.0"><office:body><office:text>' + "".join(paras)
               + "</office:text></office:body></office:document-content>")
    write_zip(path, [("mimetype", b"application/vnd.oasis.opendocument.text", False),
                     ("content.xml", content.encode("utf-8"), True)], level=1)


def make_git_pack(path, debs, scratch, notes):
    """The pack of a repository made from googletest's sources over a few
    commits with fixed names and dates (so with deltas as well as whole
    objects)."""
    tree, version = fetch_package("googletest", debs)
    if tree is None:
        notes.append(f"deflated: package googletest not available ({version})")
        return False
    repo = scratch / "repo"
    if repo.exists():
        shutil.rmtree(repo)
    repo.mkdir(parents=True)
    env = dict(os.environ, GIT_AUTHOR_NAME="bench", GIT_AUTHOR_EMAIL="bench@example.org",
               GIT_COMMITTER_NAME="bench", GIT_COMMITTER_EMAIL="bench@example.org",
               GIT_AUTHOR_DATE="2020-01-01T00:00:00Z", GIT_COMMITTER_DATE="2020-01-01T00:00:00Z",
               GIT_CONFIG_NOSYSTEM="1", HOME=str(scratch))

    def git(*args):
        subprocess.run(["git", "-C", str(repo)] + list(args), env=env, check=True,
                       capture_output=True)

    git("init", "-q")
    sources = package_files(tree, ["usr/src/googletest/*"])
    for step in range(3):
        for rel, src in sources:
            target = repo / rel
            target.parent.mkdir(parents=True, exist_ok=True)
            data = src.read_bytes()
            if step > 0 and len(data) > 2000:  # small edits: later objects become deltas
                data = data[: len(data) // 2] + f"// edit {step}\n".encode() + data[len(data) // 2:]
            target.write_bytes(data)
        git("add", "-A")
        git("commit", "-q", "-m", f"step {step}")
    git("-c", "pack.threads=1", "repack", "-a", "-d", "-q")  # one thread: the same pack each run
    packs = sorted((repo / ".git" / "objects" / "pack").glob("*.pack"))
    if len(packs) != 1:
        notes.append("deflated: git made no single pack")
        return False
    shutil.copyfile(packs[0], path)
    shutil.rmtree(repo)
    return True


def made_files(name, debs, scratch, notes):
    """(rel, path, source, version) of the files a class makes itself."""
    if name != "deflated":
        return []
    scratch.mkdir(parents=True, exist_ok=True)
    texts = text_pieces(debs, 24, notes)
    out = []
    if texts:
        for fname, maker, chosen in (("book.epub", make_epub, texts[:12]),
                                     ("report.docx", make_docx, texts[12:18]),
                                     ("notes.odt", make_odt, texts[18:])):
            maker(scratch / fname, chosen)
            out.append((fname, scratch / fname, "made", "python zipfile"))
    if make_git_pack(scratch / "repo.pack", debs, scratch, notes):
        out.append(("repo.pack", scratch / "repo.pack", "made", "git repack"))
    return out


def take_class(name, plan, mode, debs, dest, seen, notes):
    desc, check, sources = plan
    candidates = []
    for package, patterns in sources:
        tree, version = fetch_package(package, debs)
        if tree is None:
            notes.append(f"{name}: package {package} not available ({version})")
            continue
        files = package_files(tree, patterns)
        if not files:
            notes.append(f"{name}: package {package} has no file matching {patterns}")
        for rel, path in files:
            candidates.append((spread_key(package, rel), package, version, rel, path))
    candidates.sort()
    if name in MIXED_CLASSES:
        # Packages in turn, so that one package of thousands of small files
        # cannot fill the class alone.
        by_package = {}
        for c in candidates:
            by_package.setdefault(c[1], []).append(c)
        queues = [by_package[p] for p, _ in sources if p in by_package]
        candidates = [q[i] for i in range(max(map(len, queues), default=0))
                      for q in queues if i < len(q)]
    # Made files come first: each stands for a kind no package has.
    made = [("", source, version, rel, path)
            for rel, path, source, version in made_files(name, debs, debs / "made", notes)]
    budget, cap = mode.get("class_budget", {}).get(name, (mode["budget"], mode["file_cap"]))
    taken, total = [], 0
    for _, package, version, rel, path in made + candidates:
        size = path.stat().st_size
        if size == 0 or size > cap or total + size > budget:
            continue
        if not check(head_of(path)):
            continue
        sha = digest(path)
        if sha in seen:        # identical content already in the corpus
            continue
        seen.add(sha)
        target = dest / name / package / rel
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(path, target)
        target.chmod(0o644)
        taken.append((name, size, sha[:16], package, version, rel))
        total += size
    if not taken:
        notes.append(f"{name}: nothing taken")
    return desc, taken


def safe_member(name):
    parts = [p for p in name.replace("\\", "/").split("/") if p not in ("", ".")]
    if not parts or ".." in parts:
        return None
    return "/".join(parts)


def take_standard(name, dest, notes):
    desc, archives = STANDARD[name]
    taken = []
    for archive in archives:
        src = SHARED_CORPUS / archive
        if not src.is_file():
            notes.append(f"{name}: {src} missing")
            continue
        members = []
        if archive.endswith(".zip"):
            with zipfile.ZipFile(src) as z:
                for info in z.infolist():
                    if not info.is_dir():
                        members.append((info.filename, z.read(info)))
        else:
            with tarfile.open(src) as t:
                for info in t.getmembers():
                    if info.isfile():
                        members.append((info.name, t.extractfile(info).read()))
        for member, data in members:
            rel = safe_member(member)
            if rel is None:
                notes.append(f"{name}: unsafe member name {member!r} skipped")
                continue
            target = dest / name / rel
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_bytes(data)
            target.chmod(0o644)
            sha = hashlib.sha256(data).hexdigest()
            taken.append((name, len(data), sha[:16], "shared/corpus", archive, rel))
    return desc, taken


def build(mode_name, work):
    mode = MODES[mode_name]
    base = work / mode_name
    dest = base / "corpus"
    debs = work / "debs"
    debs.mkdir(parents=True, exist_ok=True)
    if dest.exists():
        shutil.rmtree(dest)
    dest.mkdir(parents=True)
    notes, rows, classes, seen = [], [], [], set()
    for name, plan in CLASSES.items():
        log(f"class {name}")
        desc, taken = take_class(name, plan, mode, debs, dest, seen, notes)
        rows += taken
        classes.append((name, len(taken), sum(t[1] for t in taken), desc))
    for name in mode["standard"]:
        log(f"class {name}")
        desc, taken = take_standard(name, dest, notes)
        rows += taken
        classes.append((name, len(taken), sum(t[1] for t in taken), desc))

    with open(base / "manifest.tsv", "w") as f:
        f.write("class\tbytes\tsha256_prefix\tpackage\tversion\tpath\n")
        for r in rows:
            f.write("\t".join(str(x) for x in r) + "\n")
    with open(base / "classes.tsv", "w") as f:
        f.write("class\tfiles\tbytes\tdescription\n")
        for c in classes:
            f.write("\t".join(str(x) for x in c) + "\n")
    with open(base / "notes.txt", "w") as f:
        f.writelines(n + "\n" for n in notes)

    print(f"corpus ({mode_name}) in {dest}")
    print(f"  {'class':<12} {'files':>6} {'bytes':>12}  description")
    for name, files, size, desc in classes:
        print(f"  {name:<12} {files:>6} {size:>12}  {desc}")
    print(f"  {'total':<12} {sum(c[1] for c in classes):>6} "
          f"{sum(c[2] for c in classes):>12}")
    for n in notes:
        print(f"  note: {n}")
    print(f"manifest: {base / 'manifest.tsv'}")
    return base


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--full", action="store_true",
                    help="build the full corpus (default: the quick one)")
    ap.add_argument("--work", type=Path, default=BENCH / "work",
                    help="scratch folder (default: bench/work)")
    args = ap.parse_args()
    build("full" if args.full else "quick", args.work.resolve())


if __name__ == "__main__":
    main()
