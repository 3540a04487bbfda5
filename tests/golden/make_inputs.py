#!/usr/bin/env python3
"""Writes the folder the golden archives were made from (deterministic).

    python3 tests/golden/make_inputs.py <folder>

The archives in this folder were made once from it and are never made
again: they freeze the archive format and every codec's and filter's
stream. This script only documents (and can re-create) their input.
"""
import math
import os
import shutil
import struct
import sys

out = sys.argv[1]
here = os.path.dirname(os.path.abspath(__file__))
os.makedirs(os.path.join(out, "sub", "deeper"), exist_ok=True)

state = 12345
def rand():
    global state
    state = (state * 1103515245 + 12345) & 0x7FFFFFFF
    return state

words = ("the archive keeps every byte of each file and codes streams of one class "
         "with the codec that suits them best while filters turn structure into "
         "redundancy").split()
text = []
for i in range(1600):
    text.append(words[rand() % len(words)])
    text.append("\n" if rand() % 11 == 0 else " ")
text = "".join(text).encode()
with open(os.path.join(out, "text.txt"), "wb") as f: f.write(text)
with open(os.path.join(out, "sub", "dup.txt"), "wb") as f: f.write(text)
with open(os.path.join(out, "empty"), "wb") as f: pass

code = []
for i in range(150):
    code.append(f"static int step_{i}(int x) {{ return x * {rand() % 97} + {i}; }}\n")
with open(os.path.join(out, "code.c"), "w") as f: f.write("".join(code))

with open(os.path.join(out, "data.bin"), "wb") as f:
    f.write(bytes(rand() & 0xFF for _ in range(4096)))

samples = 4000
pcm = b"".join(struct.pack("<hh", int(8000 * math.sin(i / 9.0)), int(6000 * math.sin(i / 13.0)))
               for i in range(samples))
wav = (b"RIFF" + struct.pack("<I", 36 + len(pcm)) + b"WAVEfmt " +
       struct.pack("<IHHIIHH", 16, 1, 2, 44100, 44100 * 4, 4, 16) +
       b"data" + struct.pack("<I", len(pcm)) + pcm)
with open(os.path.join(out, "tone.wav"), "wb") as f: f.write(wav)

w = h = 48
rows = b"".join(bytes((x * 5 + y) & 0xFF for x in range(w * 3)) for y in range(h))
bmp = (b"BM" + struct.pack("<IHHI", 54 + len(rows), 0, 0, 54) +
       struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(rows), 2835, 2835, 0, 0) + rows)
with open(os.path.join(out, "sub", "pic.bmp"), "wb") as f: f.write(bmp)

with open(os.path.join(out, "floats.bin"), "wb") as f:
    f.write(b"".join(struct.pack("<f", math.cos(i / 50.0) * 100.0) for i in range(2048)))

testdata = os.path.join(here, "..", "..", "filters", "testdata")
for name in ("sample_x86.exe", "sample_x64.exe"):
    shutil.copyfile(os.path.join(testdata, name), os.path.join(out, name))
