"""Reads an exported file back with an independent reader and prints what it saw, so that a
test can compare it; exits 1 when the reader refuses the file.

  readback.py html FILE            html5lib: its parse errors (a HTML 4 doctype aside), the cell texts
  readback.py xml FILE             python's xml.etree (expat): each element's name, attributes, text
  readback.py csv FILE ENCODING DELIMITER   python's csv module: the cells, one row per line
  readback.py xlrd FILE ROW...     python3-xlrd: the row count, then the given rows
  readback.py dbf FILE [MEMO4]     python3-dbfread: every record's values, memo texts included
  readback.py dbfsum FILE          python3-dbfread: the record count and a digest of every value
  readback.py dbfraw FILE          python3-dbfread: every field's stored bytes

Cells and names are printed as Python's repr, separated by " | ".
"""
import sys


def show(cells):
    print(' | '.join(repr(c) for c in cells))


def html(path):
    import html5lib
    parser = html5lib.HTMLParser(namespaceHTMLElements=False)
    with open(path, 'rb') as f:
        doc = parser.parse(f)
    # The pages are HTML 4: their doctype is the one fault html5lib may see.
    errors = [e for e in parser.errors if e[1] != 'unknown-doctype']
    for e in errors[:5]:
        print('error:', e)
    for tr in doc.iter('tr'):
        show([''.join(td.itertext()) for td in tr.findall('td')])
    return 1 if errors else 0


def xml(path):
    import xml.etree.ElementTree as ET
    try:
        root = ET.parse(path).getroot()
    except ET.ParseError as e:
        print('refused:', e)
        return 1
    for el in root.iter():
        text = [el.text] if el.text and el.text.strip() else []
        show([el.tag] + ['%s=%s' % kv for kv in sorted(el.attrib.items())] + text)
    return 0


def csv_rows(path, encoding, delimiter):
    import csv
    with open(path, encoding=encoding, newline='') as f:
        for row in csv.reader(f, delimiter=delimiter):
            show(row)
    return 0


def xlrd_rows(path, rows):
    import xlrd
    try:
        book = xlrd.open_workbook(path)
    except Exception as e:
        print('refused:', repr(e))
        return 1
    sheet = book.sheet_by_index(0)
    print(sheet.nrows)
    for r in rows:
        show(sheet.row_values(r))
    return 0


def dbf(path, memo4):
    import dbfread
    table = dbfread.DBF(path, load=False, char_decode_errors='strict')
    memos = {f.name for f in table.fields if f.type in 'MGB'}
    for rec in table:
        cells = []
        for name, v in rec.items():
            # dbfread counts a dBase IV memo's length with its 8-byte block head.
            if memo4 and name in memos and v:
                v = v[:-8]
            cells.append(v)
        show(cells)
    return 0


def dbfsum(path):
    import hashlib
    import dbfread
    table = dbfread.DBF(path, load=False, char_decode_errors='strict')
    digest = hashlib.sha256()
    count = 0
    for rec in table:
        count += 1
        digest.update(repr(list(rec.values())).encode())
    print(count, digest.hexdigest())
    return 0


def dbfraw(path):
    import dbfread
    for rec in dbfread.DBF(path, load=False, raw=True):
        show(list(rec.values()))
    return 0


def main():
    kind, path = sys.argv[1], sys.argv[2]
    if kind == 'html':
        return html(path)
    if kind == 'xml':
        return xml(path)
    if kind == 'csv':
        return csv_rows(path, sys.argv[3], sys.argv[4])
    if kind == 'xlrd':
        return xlrd_rows(path, [int(r) for r in sys.argv[3:]])
    if kind == 'dbf':
        return dbf(path, len(sys.argv) > 3)
    if kind == 'dbfsum':
        return dbfsum(path)
    if kind == 'dbfraw':
        return dbfraw(path)
    print('unknown kind', kind)
    return 2


if __name__ == '__main__':
    sys.exit(main())
