"""Reads an exported file with an independent reader and compares its rows with the source
table as python3-dbfread reads it.

    batch_peer.py KIND OUTPUT SOURCE.dbf [--title] [--columns=A,B] [--limit=N]

KIND: csv, text (tab-separated), html (html5lib), xml (the standard layout, ElementTree), xsl
(the grid document), excelxml, xls (python3-xlrd), xlsx (python3-openpyxl, every sheet), json
(an array of objects) and jsonl (an object per line) read by python3's json module, rtf (unrtf),
dbf (python3-dbfread), sql (the script run by SQLite). --title: the first row holds the field names. Values are compared by
meaning: numbers as numbers, dates as dates, logicals as true or false, texts without the
blanks around them. Exits 1 and prints the first differences when they differ.
"""
import csv
import datetime
import decimal
import html
import re
import sqlite3
import subprocess
import sys
import xml.etree.ElementTree as ET

import dbfread

kind, path, source = sys.argv[1:4]
opts = sys.argv[4:]
title = '--title' in opts
columns = None
limit = None
encoding = 'utf-8-sig'
for o in opts:
    if o.startswith('--encoding='):
        encoding = o.split('=', 1)[1]
    if o.startswith('--columns='):
        columns = o.split('=', 1)[1].split(',')
    if o.startswith('--limit='):
        limit = int(o.split('=', 1)[1])


def norm(v):
    if v is None:
        return ''
    if isinstance(v, bool):
        return 'T' if v else 'F'
    if isinstance(v, (int, float, decimal.Decimal)):
        return round(float(v), 6)
    if isinstance(v, datetime.datetime):
        return v.date().isoformat() if v.time() == datetime.time() else v.isoformat()
    if isinstance(v, datetime.date):
        return v.isoformat()
    if isinstance(v, bytes):
        v = v.decode('utf-8', 'replace')
    s = str(v).strip()
    if s in ('True', 'true', 'T', '.T.'):
        return 'T'
    if s in ('False', 'false', 'F', '.F.'):
        return 'F'
    if re.fullmatch(r'[-+]?\d+(\.\d*)?([eE][-+]?\d+)?', s):
        return round(float(s), 6)
    for fmt in ('%m/%d/%Y', '%Y-%m-%d', '%Y%m%d', '%Y-%m-%dT%H:%M:%S', '%Y-%m-%dT%H:%M:%S.%f'):
        try:
            return norm(datetime.datetime.strptime(s, fmt))
        except ValueError:
            pass
    return s


def text_of(el):
    return ''.join(el.itertext())


def read_output():
    if kind == 'csv':
        with open(path, encoding=encoding, newline='') as f:
            return list(csv.reader(f))
    if kind == 'text':
        with open(path, encoding=encoding, newline='') as f:
            return [line.split('\t') for line in f.read().split('\r\n') if line != '']
    if kind == 'html':
        import html5lib
        with open(path, 'rb') as f:
            doc = html5lib.parse(f, namespaceHTMLElements=False)
        return [[text_of(c) for c in tr if c.tag in ('td', 'th')] for tr in doc.iter('tr')]
    if kind == 'xml':
        root = ET.parse(path).getroot()
        names = [f.get('attrname') for f in root.iter('FIELD')]
        return [names] + [[row.get(n, '') for n in names] for row in root.iter('ROW')]
    if kind == 'xsl':
        root = ET.parse(path).getroot()
        cols = root.findall('COLUMNS/COLUMN')
        names = [c.get('Name') for c in cols]
        return [[c.get('Caption') for c in cols]] + [[r.get(n, '') for n in names] for r in root.iter('ROW')]
    if kind == 'excelxml':
        ns = '{urn:schemas-microsoft-com:office:spreadsheet}'
        root = ET.parse(path).getroot()
        return [[text_of(c) for c in r.findall(ns + 'Cell')] for r in root.iter(ns + 'Row')]
    if kind == 'xls':
        import xlrd
        sheet = xlrd.open_workbook(path).sheet_by_index(0)
        rows = []
        for r in range(sheet.nrows):
            row = []
            for cell in sheet.row(r):
                if cell.ctype == xlrd.XL_CELL_DATE:
                    row.append(xlrd.xldate.xldate_as_datetime(cell.value, 0))
                else:
                    row.append(cell.value)
            rows.append(row)
        return rows
    if kind == 'xlsx':
        import openpyxl
        book = openpyxl.load_workbook(path, read_only=True)
        rows = []
        for n, sheet in enumerate(book.worksheets):
            sheet_rows = [list(r) for r in sheet.iter_rows(values_only=True)]
            # Each sheet after the first repeats the title row.
            rows += sheet_rows if n == 0 or not title else sheet_rows[1:]
        return rows
    if kind in ('json', 'jsonl'):
        import json
        with open(path, encoding='utf-8') as f:
            data = f.read()
        strict = dict(parse_constant=lambda c: (_ for _ in ()).throw(ValueError(c)))
        records = json.loads(data, **strict) if kind == 'json' else [json.loads(line, **strict) for line in data.split('\n') if line]
        if not records:
            return []
        return [list(records[0].keys())] + [list(r.values()) for r in records]
    if kind == 'rtf':
        page = subprocess.run(['unrtf', '--html', path], check=True, capture_output=True).stdout.decode('utf-8', 'replace')
        rows = []
        for tr in re.findall(r'<tr>(.*?)</tr>', page, re.S | re.I):
            cells = re.findall(r'<td[^>]*>(.*?)</td>', tr, re.S | re.I)
            rows.append([html.unescape(re.sub(r'<[^>]*>', '', c.replace('\n', ''))) for c in cells])
        return rows
    if kind == 'dbf':
        t = dbfread.DBF(path, char_decode_errors='strict')
        return [list(t.field_names)] + [list(r.values()) for r in t]
    if kind == 'sql':
        db = sqlite3.connect(':memory:')
        with open(path, encoding=encoding) as f:
            db.executescript(f.read())
        table = db.execute("select name from sqlite_master where type='table'").fetchone()[0]
        cur = db.execute('select * from "%s"' % table.replace('"', '""'))
        return [[d[0] for d in cur.description]] + [list(r) for r in cur.fetchall()]
    raise SystemExit('unknown kind ' + kind)


src = dbfread.DBF(source, char_decode_errors='strict')
names = list(src.field_names)
want_names = columns or names
want = [[r[n] for n in want_names] for r in src]
if limit is not None:
    want = want[:limit]
got = read_output()
bad = 0
if title or kind in ('xml', 'xsl', 'dbf', 'sql', 'json', 'jsonl'):
    head = [str(c).strip().upper() for c in got[0]] if got else []
    if head != [n.upper() for n in want_names]:
        print(f'title row {head!r}, expected {want_names!r}')
        bad += 1
    got = got[1:]
if len(got) != len(want):
    print(f'{len(got)} rows read, {len(want)} in the source')
    bad += 1
for i, (g, w) in enumerate(zip(got, want)):
    gn, wn = [norm(c) for c in g], [norm(c) for c in w]
    if gn != wn:
        bad += 1
        print(f'row {i}: read {gn!r:.300} expected {wn!r:.300}')
    if bad > 5:
        break
print(f'{kind}: {len(got)} rows compared, {bad} differ')
sys.exit(1 if bad else 0)
