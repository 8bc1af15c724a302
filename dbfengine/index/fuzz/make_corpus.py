#!/usr/bin/python3
"""Writes the seed corpus of index_walk_fuzz: small two-level index files laid out byte by byte
from the format (one kind byte, then the file). Run in this folder: ./make_corpus.py"""
import os
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "index_walk")


def header(root, next_free, flags, ktype, marker, keylen, maxkeys, numeric, entry, expr, ndx):
    h = struct.pack("<IIBcHHHHHHBB", root, next_free, flags, ktype, 0x5800 if ndx else 0,
                    keylen, maxkeys, numeric, entry, 2, 0, marker)
    h += expr.encode() + b"\0" * (220 - len(expr))
    h += b"\0\0\1"
    return h


def ndx(keys, keylen, numeric, expr):
    """keys: list of (key bytes, record); leaves of 10 entries under one root."""
    entry = (keylen + 8 + 3) // 4 * 4
    leaves = [keys[i:i + 10] for i in range(0, len(keys), 10)]
    pages = []
    for leaf in leaves:
        p = struct.pack("<I", len(leaf))
        for k, r in leaf:
            p += struct.pack("<II", 0, r) + k + b"\0" * (entry - 8 - keylen)
        pages.append(p.ljust(512, b"\0"))
    root = struct.pack("<I", len(leaves) - 1)
    for i, leaf in enumerate(leaves):
        key = leaf[-1][0] if i < len(leaves) - 1 else b"\0" * keylen
        root += struct.pack("<II", i + 1, 0) + key + b"\0" * (entry - 8 - keylen)
    pages.append(root.ljust(512, b"\0"))
    root_page = len(pages)
    h = header(root_page, root_page + 1, 0x10 if not numeric else 0, b"N" if numeric else b"C", 0,
               keylen, (512 - 4) // entry, 1 if numeric else 0, entry, expr, True)
    return h.ljust(512, b"\0") + b"".join(pages)


def bcd(v):
    if v == 0:
        return bytes([52, 1]) + b"\0" * 10
    s = "%.14e" % abs(v)
    digits = (s.split("e")[0].replace(".", "")).rstrip("0") or "0"
    exp = int(s.split("e")[1]) + 1
    b = bytearray(12)
    b[0] = exp + 52
    b[1] = 8 * ((len(digits) + 1) // 2) + 1 + (0x80 if v < 0 else 0)
    for i, d in enumerate(digits):
        b[2 + i // 2] |= int(d) << (4 if i % 2 == 0 else 0)
    return bytes(b)


def mdx(tags):
    """tags: list of (name, expr, type, keylen, keys); every tag: header page, leaves of 8, root."""
    blocks = {}
    next_block = 4
    for name, expr, ktype, keylen, keys in tags:
        entry = (keylen + 4 + 3) // 4 * 4
        hdr_block = next_block
        next_block += 2
        leaves = [keys[i:i + 8] for i in range(0, len(keys), 8)]
        leaf_blocks = []
        for leaf in leaves:
            p = struct.pack("<II", len(leaf), 0)
            for k, r in leaf:
                p += struct.pack("<I", r) + k + b"\0" * (entry - 4 - keylen)
            blocks[next_block] = p.ljust(1024, b"\0")
            leaf_blocks.append(next_block)
            next_block += 2
        p = struct.pack("<II", len(leaves) - 1, 0)
        for i, b in enumerate(leaf_blocks[:-1]):
            p += struct.pack("<I", b) + leaves[i][-1][0] + b"\0" * (entry - 4 - keylen)
        p += struct.pack("<I", leaf_blocks[-1])
        root = next_block
        blocks[root] = p.ljust(1024, b"\0")
        next_block += 2
        blocks[hdr_block] = header(root, 0, 0x10 if ktype == b"C" else 0, ktype, 0, keylen,
                                   (1024 - 8) // entry, 0, entry, expr, False).ljust(1024, b"\0")
    h = bytearray(2048)
    h[0] = 2
    h[4:4 + 1] = b"t"
    struct.pack_into("<HHBBB", h, 20, 2, 1024, 1, 48, 32)
    struct.pack_into("<H", h, 28, len(tags))
    h[31] = 0x57
    struct.pack_into("<I", h, 32, next_block)
    h[529] = 1
    block = 4
    for k, (name, expr, ktype, keylen, keys) in enumerate(tags):
        leaves = (len(keys) + 7) // 8
        e = struct.pack("<I", block) + name.encode().ljust(11, b"\0") + bytes([0x10, 0, 0, 0, 2]) + ktype
        h[512 + 32 * (k + 1):512 + 32 * (k + 1) + len(e)] = e
        block += 2 * (1 + leaves + 1)
    out = bytes(h)
    for b in range(4, next_block, 2):
        out += blocks[b]
    return out


def main():
    os.makedirs(OUT, exist_ok=True)
    names = sorted((("N%d" % ((i * 37) % 100)).ljust(12).encode(), i + 1) for i in range(40))
    ages = sorted(((i * 7) % 50 - 25.0, i + 1) for i in range(40))
    with open(os.path.join(OUT, "ndx_name"), "wb") as f:
        f.write(b"\0" + ndx(names, 12, False, "NAME"))
    with open(os.path.join(OUT, "ndx_age"), "wb") as f:
        f.write(b"\0" + ndx([(struct.pack("<d", a), r) for a, r in ages], 8, True, "AGE"))
    with open(os.path.join(OUT, "mdx_two_tags"), "wb") as f:
        f.write(b"\1" + mdx([("NAME", "NAME", b"C", 12, names),
                             ("AGE", "AGE", b"N", 12, [(bcd(a), r) for a, r in ages])]))


if __name__ == "__main__":
    main()
