#!/usr/bin/env python3
"""Writes the folders the codec golden archives were made from (deterministic).

    python3 tests/golden/make_codec_inputs.py <folder>

Makes <folder>/exe (an x86-64 ELF image and an x86-64 PE image of made-up
but plausible machine code), text (prose, and the same prose wrapped at 72
columns), records (fixed-size binary records), wave (a 16-bit stereo wav, and raw
frames the Wav16 model codes),
mixed (a little of everything) and deflated (a zip, a PDF and a PNG whose
deflate streams the archive re-makes). `tests/golden/README.md` says which
archive was made from which folder with which settings; the archives were
made once from these folders and are never made again.
"""
import math
import os
import struct
import sys
import zlib

out = sys.argv[1]

state = 2026
def rand():
    global state
    state = (state * 1103515245 + 12345) & 0x7FFFFFFF
    return state >> 8

def write(path, data):
    full = os.path.join(out, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(data)

# ------------------------------------------------------------------ text

WORDS = ("a an the of to in on at by for with from into over under after before "
         "archive block stream codec filter model context table header record "
         "bytes files folder entry class tier level window match literal length "
         "distance symbol tree weight mixer counter state history order hash "
         "keeps codes reads writes checks builds turns predicts learns finds "
         "small large fast slow every each first last next whole exact "
         "compression extraction prediction reconstruction duplicate").split()

def sentence():
    n = 6 + rand() % 14
    words = [WORDS[rand() % len(WORDS)] for _ in range(n)]
    words[0] = words[0].capitalize()
    return " ".join(words) + (". " if rand() % 5 else ", ")

def prose(paragraphs):
    parts = []
    for _ in range(paragraphs):
        parts.append("".join(sentence() for _ in range(3 + rand() % 5)).rstrip() + "\n\n")
    return "".join(parts)

def wrap(text, width=72):
    lines = []
    for para in text.split("\n\n"):
        line = ""
        for word in para.split():
            if line and len(line) + 1 + len(word) > width:
                lines.append(line)
                line = word
            else:
                line = line + " " + word if line else word
        if line:
            lines.append(line)
        lines.append("")
    return "\n".join(lines)

text = prose(70)
write("text/prose.txt", text.encode())
write("text/wrapped.txt", wrap(prose(70)).encode())

# ------------------------------------------------------------ x86-64 code

def code(n_bytes, base):
    """Function after function of common x86-64 instruction forms, with
    calls and jumps to function starts within the section."""
    starts = []
    body = bytearray()
    while len(body) < n_bytes:
        starts.append(len(body))
        body += b"\x55\x48\x89\xe5"                      # push rbp; mov rbp, rsp
        body += b"\x48\x83\xec" + bytes([8 * (1 + rand() % 8)])  # sub rsp, imm8
        for _ in range(4 + rand() % 12):
            k = rand() % 9
            if k == 0 and starts:
                target = starts[rand() % len(starts)]
                body += b"\xe8" + struct.pack("<i", target - (len(body) + 5))
            elif k == 1:
                body += b"\x48\x8d\x05" + struct.pack("<i", 0x2000 + 8 * (rand() % 256) - len(body))
            elif k == 2:
                body += bytes([0xb8 + rand() % 8]) + struct.pack("<I", rand() % 1000)
            elif k == 3:
                body += b"\x48\x8b\x45" + bytes([0xf8 - 8 * (rand() % 4)])
            elif k == 4:
                body += b"\x48\x89\x7d" + bytes([0xf8 - 8 * (rand() % 4)])
            elif k == 5:
                body += b"\x83\xf8" + bytes([rand() % 64]) + b"\x0f\x84" + struct.pack("<i", 16 + rand() % 64)
            elif k == 6:
                body += b"\x48\x01\xd0"
            elif k == 7:
                body += b"\x31\xc0"
            else:
                body += b"\x8b\x04\x25" + struct.pack("<I", (base + 0x1000 + 4 * (rand() % 512)) & 0xFFFFFFFF)
        body += b"\xc9\xc3"                              # leave; ret
        while len(body) % 16:
            body += b"\xcc"
    return bytes(body[:n_bytes])

def elf_x64():
    text_off, text_size = 0x1000, 0x3000
    text_seg = code(text_size, 0x400000)
    rodata = (b"usage: tool [options] file\n\0error: cannot open %s\n\0" * 40)[:0x800]
    shstr = b"\0.text\0.rodata\0.shstrtab\0"
    ro_off = text_off + text_size
    sh_off = ro_off + len(rodata) + len(shstr)
    ehdr = (b"\x7fELF" + bytes([2, 1, 1, 0]) + bytes(8) +
            struct.pack("<HHIQQQIHHHHHH", 2, 62, 1, 0x401000, 64, sh_off, 0, 64, 56, 1, 64, 4, 3))
    phdr = struct.pack("<IIQQQQQQ", 1, 5, 0, 0x400000, 0x400000, sh_off, sh_off, 0x1000)
    head = (ehdr + phdr).ljust(text_off, b"\0")
    sections = bytes(64)
    sections += struct.pack("<IIQQQQIIQQ", 1, 1, 6, 0x401000, text_off, text_size, 0, 0, 16, 0)
    sections += struct.pack("<IIQQQQIIQQ", 7, 1, 2, 0x401000 + text_size, ro_off, len(rodata), 0, 0, 8, 0)
    sections += struct.pack("<IIQQQQIIQQ", 15, 3, 0, 0, ro_off + len(rodata), len(shstr), 0, 0, 1, 0)
    return head + text_seg + rodata + shstr + sections

def pe_x64():
    text_size = 0x2800
    mz = b"MZ" + bytes(58) + struct.pack("<I", 0x80)
    mz = mz.ljust(0x80, b"\0")
    coff = b"PE\0\0" + struct.pack("<HHIIIHH", 0x8664, 2, 0, 0, 0, 240, 0x22)
    opt = struct.pack("<HBBIIIII", 0x20B, 14, 0, text_size, 0x600, 0, 0x1000, 0x1000)
    opt += struct.pack("<QIIHHHHHHIIIIHHQQQQII", 0x140000000, 0x1000, 0x200, 6, 0, 0, 0, 6, 0, 0,
                       0x5000, 0x400, 0, 3, 0x8160, 0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
    opt += bytes(16 * 8)
    sect = (b".text\0\0\0" + struct.pack("<IIIIIIHHI", text_size, 0x1000, text_size, 0x400, 0, 0, 0, 0, 0x60000020) +
            b".rdata\0\0" + struct.pack("<IIIIIIHHI", 0x600, 0x4000, 0x600, 0x400 + text_size, 0, 0, 0, 0, 0x40000040))
    head = (mz + coff + opt + sect).ljust(0x400, b"\0")
    rdata = (b"KERNEL32.dll\0ExitProcess\0GetStdHandle\0WriteFile\0" * 40)[:0x600]
    return head + code(text_size, 0x140000000) + rdata

write("exe/tool_x64", elf_x64())
write("exe/tool_x64.exe", pe_x64())

# ---------------------------------------------------------- binary records

records = bytearray()
for i in range(1500):
    records += struct.pack("<IHHfI", 100000 + 3 * i, i % 17, (i * 7) % 300,
                           math.sin(i / 40.0) * 50.0, rand() % 4096)
write("records/table.bin", bytes(records))

# ------------------------------------------------------------------ wave

pcm = b"".join(struct.pack("<hh", int(9000 * math.sin(i / 7.0) + 2000 * math.sin(i / 3.1)),
                           int(7000 * math.sin(i / 11.0)))
               for i in range(6000))
wav = (b"RIFF" + struct.pack("<I", 36 + len(pcm)) + b"WAVEfmt " +
       struct.pack("<IHHIIHH", 16, 1, 2, 44100, 44100 * 4, 4, 16) +
       b"data" + struct.pack("<I", len(pcm)) + pcm)
write("wave/tone.wav", wav)

# Frames the Wav16 model can code: each sample lies 32768 to 32831 above the
# straight line through the two before it (mod 65536).
frames = bytearray()
hist = [[0, 0], [0, 0]]
for i in range(6000):
    for ch in range(2):
        s1, s2 = hist[ch]
        v = (2 * s1 - s2 + 0x8000 + rand() % 64) & 0xFFFF
        frames += struct.pack("<H", v)
        hist[ch] = [v, s1]
write("wave/frames.pcm", bytes(frames))

# ----------------------------------------------------------------- mixed

write("mixed/notes.txt", prose(12).encode())
write("mixed/tool_x64", elf_x64()[:0x2000])
write("mixed/table.bin", bytes(records[:6000]))
write("mixed/noise.bin", bytes(rand() & 0xFF for _ in range(2048)))
write("mixed/tone.wav", wav[:8044])
write("mixed/empty", b"")
os.makedirs(os.path.join(out, "mixed", "nothing"), exist_ok=True)

# -------------------------------------------------------------- deflated

def raw_deflate(data, level, wbits=15, mem=8, strategy=zlib.Z_DEFAULT_STRATEGY):
    c = zlib.compressobj(level, zlib.DEFLATED, -wbits, mem, strategy)
    return c.compress(data) + c.flush()

def zip_file(members):
    body, central = bytearray(), bytearray()
    for name, data, packed in members:
        crc = zlib.crc32(data)
        local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8, 0, 0x5000, crc,
                            len(packed), len(data), len(name), 0) + name
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 8, 0, 0x5000, crc,
                               len(packed), len(data), len(name), 0, 0, 0, 0, 0, len(body)) + name
        body += local + packed
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(members), len(members),
                      len(central), len(body), 0)
    return bytes(body + central + end)

doc = prose(40).encode()
# One member as zlib makes it at level 6, one as no zlib setting makes it
# (Huffman codes only, no matches): the archive re-makes the first by
# deflating again and the second from its reconstruction data.
write("deflated/bundle.zip", zip_file([
    (b"doc.txt", doc, raw_deflate(doc, 6)),
    (b"more.txt", text.encode()[:12000], raw_deflate(text.encode()[:12000], 9, strategy=zlib.Z_HUFFMAN_ONLY)),
]))

page = ("BT /F1 12 Tf 72 720 Td (" + ") Tj T* (".join(sentence() for _ in range(60)) + ") Tj ET\n").encode()
content = zlib.compress(page, 6)
pdf = bytearray(b"%PDF-1.4\n")
offsets = []
objects = [
    b"<< /Type /Catalog /Pages 2 0 R >>",
    b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
    b"<< /Length " + str(len(content)).encode() + b" /Filter /FlateDecode >>\nstream\n" + content + b"\nendstream",
]
for i, body in enumerate(objects):
    offsets.append(len(pdf))
    pdf += str(i + 1).encode() + b" 0 obj\n" + body + b"\nendobj\n"
xref = len(pdf)
pdf += b"xref\n0 " + str(len(objects) + 1).encode() + b"\n0000000000 65535 f \n"
for o in offsets:
    pdf += ("%010d 00000 n \n" % o).encode()
pdf += b"trailer\n<< /Size " + str(len(objects) + 1).encode() + b" /Root 1 0 R >>\nstartxref\n" + str(xref).encode() + b"\n%%EOF\n"
write("deflated/page.pdf", bytes(pdf))

def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

w, h = 64, 48
pixels = b"".join(b"\0" + b"".join(bytes(((x * 4 + y * 3) & 0xFF, (x * y) & 0xFF, (255 - x * 2) & 0xFF))
                                      for x in range(w))
                  for y in range(h))
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
       chunk(b"IDAT", zlib.compress(pixels, 9)) + chunk(b"IEND", b""))
write("deflated/picture.png", png)
