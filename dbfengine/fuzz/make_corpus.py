# Builds the seed corpus from the peer-made fixtures: each seed is a 2-byte little-endian
# table length, the table, then its memo file (if any).
#   /usr/bin/python3 make_corpus.py
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))
data = os.path.join(here, '..', 'tests', 'testdata')
out = os.path.join(here, 'corpus', 'dbf_open')
os.makedirs(out, exist_ok=True)
pairs = [('p3.dbf', 'p3.dbt'), ('fp2.dbf', 'fp2.fpt'), ('vfp.dbf', 'vfp.fpt'), ('gdal.dbf', None),
         ('xb4.dbf', 'xb4.dbt'), ('xb3.dbf', 'xb3.dbt'), ('cyr.dbf', None), ('shp.dbf', None)]
for table, memo in pairs:
    t = open(os.path.join(data, table), 'rb').read()
    m = open(os.path.join(data, memo), 'rb').read() if memo else b''
    with open(os.path.join(out, table.replace('.dbf', '')), 'wb') as f:
        f.write(struct.pack('<H', len(t)) + t + m)

# Level 7 (no tool writes it): a 68-byte header with a driver name, 48-byte descriptors, and
# a dBase IV-style memo block.
fields = [(b'NAME', b'C', 10), (b'NOTE', b'M', 10), (b'ID', b'I', 4)]
header_size = 68 + 48 * len(fields) + 1
record_size = 1 + sum(f[2] for f in fields)
h = bytearray(header_size)
h[0] = 0x8C
h[1:4] = bytes([126, 1, 1])
struct.pack_into('<IHH', h, 4, 1, header_size, record_size)
h[32:40] = b'DBWINUS0'
for i, (name, letter, length) in enumerate(fields):
    d = 68 + 48 * i
    h[d:d + len(name)] = name
    h[d + 32] = letter[0]
    h[d + 33] = length
h[header_size - 1] = 0x0D
record = b' ' + b'Widget    ' + b'0000000001' + struct.pack('>I', 0x80000000 + 5)
memo = bytearray(512)
struct.pack_into('<I', memo, 0, 2)
struct.pack_into('<H', memo, 20, 512)
memo += b'\xff\xff\x08\x00' + struct.pack('<I', 13) + b'hello' + b' ' * 499
table = bytes(h) + record + b'\x1a'
with open(os.path.join(out, 'level7'), 'wb') as f:
    f.write(struct.pack('<H', len(table)) + table + bytes(memo))
