# Makes the sample files under deflate/testdata (run from that folder).
import gzip, random, struct, zipfile, zlib

random.seed(7)
WORDS = [''.join(random.choice('etaoinshrdlucmfw') for _ in range(random.randint(2, 9)))
         for _ in range(400)]

def text(n):
    return ('\n'.join(' '.join(random.choice(WORDS) for _ in range(12)) for _ in range(n))).encode()

for level in (1, 6, 9):
    with zipfile.ZipFile(f'python-level{level}.zip', 'w', zipfile.ZIP_DEFLATED,
                         compresslevel=level) as z:
        z.writestr('META-INF/MANIFEST.MF', b'Manifest-Version: 1.0\n' + text(20))
        z.writestr('doc/chapter1.txt', text(300))
        z.writestr('doc/chapter2.txt', text(250))
        z.writestr('data/table.csv.gz', gzip.compress(text(100), mtime=0),
                   compress_type=zipfile.ZIP_STORED)
        z.writestr('tiny.txt', b'small')

def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))

w, h = 96, 64
rows = b''.join(b'\x01' + bytes((x * 3 + y * 5 + (x * y) % 7) & 0xFF for x in range(w * 3))
                for y in range(h))
idat = zlib.compress(rows, 9)
png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0))
for at in range(0, len(idat), 2048):
    png += chunk(b'IDAT', idat[at:at + 2048])
png += chunk(b'IEND', b'')
open('image.png', 'wb').write(png)

objs = []
content = b'BT /F1 12 Tf 72 712 Td (' + text(60).replace(b'\n', b') Tj T* (') + b') Tj ET'
for i, level in enumerate((6, 9)):
    body = zlib.compress(content + bytes([i]) * 50, level)
    objs.append(b'<< /Length %d /Filter /FlateDecode >>\nstream\r\n' % len(body) + body +
                b'\r\nendstream')
pdf = b'%PDF-1.5\n%\xe2\xe3\xcf\xd3\n'
for n, o in enumerate(objs, 1):
    pdf += b'%d 0 obj\n' % n + o + b'\nendobj\n'
pdf += b'trailer\n<< /Size 3 >>\n%%EOF\n'
open('document.pdf', 'wb').write(pdf)
