#!/usr/bin/env bash
# Rebuilds the training set of the tuck model's tables from files found on
# a Debian machine (text, source code, executables) plus synthetic
# audio- and image-like data, and runs the training tool on it.
#   tools/tuck_tables_train.sh BUILD_DIR   (built with -DVORN_BENCH=ON)
# Writes codecs/bwt/tuck/tuck_tables_data.inc. The tables are part of the tuck
# block format: regenerate them only before archives depend on them, and
# update the pinned hash in codecs/bwt/tuck/tuck_tables_test.cpp.
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
repo=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
{
  find /usr/share/common-licenses /usr/share/doc -type f \( -name copyright -o -path '*common-licenses*' \
    -o -name '*.txt' -o -name 'README*' -o -name 'NEWS*' \) ! -name '*.gz' -size -2M -print0 |
    sort -z | xargs -0 cat
  find /usr/share/doc /usr/share/man/man1 /usr/share/man/man3 -name '*.gz' -print0 |
    sort -z | head -z -n 3000 | xargs -0 zcat 2>/dev/null
} | head -c 16000000 > text.bin || true
find /usr/include -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.hh' \) -print0 |
  sort -z | xargs -0 cat | head -c 16000000 > src_c.bin || true
find /usr/lib/python3* /usr/share/perl* -type f \( -name '*.py' -o -name '*.pm' -o -name '*.pl' \) -print0 2>/dev/null |
  sort -z | xargs -0 cat | head -c 12000000 > src_py.bin || true
find /usr/bin /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -size +20k -size -3M -print0 |
  sort -z | xargs -0 cat | head -c 16000000 > bin.bin || true
python3 - <<'PY'
import math, random, struct
random.seed(123)
out = bytearray()
ph = [0.0] * 4
for i in range(1_000_000):  # 16-bit stereo: four tones and noise
    s = 0.0
    for k, f in enumerate((220.0, 331.0, 440.5, 97.0)):
        ph[k] += 2 * math.pi * f / 44100
        s += math.sin(ph[k]) * (0.2 + 0.1 * math.sin(i / 40000 + k))
    l = int(s * 9000 + random.gauss(0, 300)); r = int(s * 8000 + random.gauss(0, 300))
    out += struct.pack('<hh', max(-32768, min(32767, l)), max(-32768, min(32767, r)))
open('audio.bin', 'wb').write(out)
w, h = 1024, 900
img = bytearray()
for y in range(h):  # 24-bit pixels: gradients, a disc, noise
    for x in range(w):
        v = (x * 255 // w + y * 255 // h) // 2
        if (x - 500) ** 2 + (y - 400) ** 2 < 150 ** 2: v = 200
        n = random.randint(-6, 6)
        img += bytes((max(0, min(255, v + n)), max(0, min(255, v * 3 // 4 + n)), max(0, min(255, 255 - v + n))))
open('image.bin', 'wb').write(img)
PY
"$build/bench/tuck_tables_tool" "$repo/codecs/bwt/tuck/tuck_tables_data.inc" \
  audio.bin bin.bin image.bin src_c.bin src_py.bin text.bin
