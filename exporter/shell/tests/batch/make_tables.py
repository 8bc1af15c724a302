"""Writes the source tables of the batch tests with python3-dbf, a dBase writer that is not ours.

    make_tables.py FOLDER            the small tables of the cases
    make_tables.py --big TABLE N     one table of N records (for the kill test), written directly
"""
import datetime
import os
import struct
import sys

import dbf


def small(folder):
    orders = dbf.Table(os.path.join(folder, 'orders.dbf'),
                       'NAME C(20); CITY C(16); QTY N(6,0); PRICE N(10,2); DAY D; PAID L', codepage='cp1252')
    orders.open(dbf.READ_WRITE)
    rows = [
        ('Anna', 'Paris', 3, 12.5, datetime.date(2024, 1, 31), True),
        ('Bo, "the" Second', 'Köln', 12, 1999.99, datetime.date(1999, 12, 1), False),
        ('Cy <b>&amp;</b>', 'Zürich; Bern', 7, 0.05, datetime.date(2000, 2, 29), True),
        ('Dee', '', 0, -4.25, None, False),
        ('Ed', 'Oslo', 100, 3, datetime.date(2024, 6, 1), True),
    ]
    for r in rows:
        orders.append(r)
    orders.close()
    custs = dbf.Table(os.path.join(folder, 'custs.dbf'), 'ID N(4,0); NAME C(12)', codepage='cp1252')
    custs.open(dbf.READ_WRITE)
    for r in [(1, 'Acme'), (2, 'Bolt & Nut'), (3, 'Crème')]:
        custs.append(r)
    custs.close()
    # Two tables whose names differ only in letter case.
    for name, word in (('a.dbf', 'lower'), ('A.dbf', 'upper')):
        t = dbf.Table(os.path.join(folder, name), 'WORD C(10)', codepage='cp1252')
        t.open(dbf.READ_WRITE)
        t.append((word,))
        t.close()


def big(path, n):
    # dBase III: NAME C(20), QTY N(8,0), DAY D(8).
    fields = [(b'NAME', b'C', 20, 0), (b'QTY', b'N', 8, 0), (b'DAY', b'D', 8, 0)]
    rec_len = 1 + sum(f[2] for f in fields)
    header_len = 32 + 32 * len(fields) + 1
    with open(path, 'wb') as f:
        f.write(struct.pack('<BBBBIHH20x', 3, 124, 1, 1, n, header_len, rec_len))
        for name, kind, size, dec in fields:
            f.write(struct.pack('<11sc4xBB14x', name, kind, size, dec))
        f.write(b'\r')
        chunk = []
        for i in range(n):
            chunk.append(b' ' + ('record %d' % i).ljust(20).encode() + str(i % 100000).rjust(8).encode() +
                         b'2024%02d%02d' % (i % 12 + 1, i % 28 + 1))
            if len(chunk) == 10000:
                f.write(b''.join(chunk))
                chunk = []
        f.write(b''.join(chunk))
        f.write(b'\x1a')


if __name__ == '__main__':
    if sys.argv[1] == '--big':
        big(sys.argv[2], int(sys.argv[3]))
    else:
        small(sys.argv[1])
