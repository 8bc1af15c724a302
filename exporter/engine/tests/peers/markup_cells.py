"""Reads the cells of an exported file with an independent parser and compares them with the
expected cells.

  markup_cells.py KIND FILE EXPECTED

KIND is html (html5lib), xml-standard, xml-simple, xsl (the grid document, read with the
standard library's expat parser), xsl-html (the HTML that xsltproc made of it, read with
html5lib), excel (the spreadsheet's Data elements) or csv (what LibreOffice converted).
EXPECTED holds one row per line, the cells hex-encoded (UTF-8) and separated by ",".
The title row, when there is one, is the first expected row. Exits 1 and prints the first
differences when the cells differ."""
import csv
import sys
import xml.etree.ElementTree as ET

kind, path, expected_path = sys.argv[1:4]


def expected_rows():
    rows = []
    with open(expected_path, encoding="ascii") as f:
        for line in f.read().split("\n"):
            if line == "":
                continue
            rows.append([bytes.fromhex(c).decode("utf-8") if c != "-" else "" for c in line.split(",")])
    return rows


def text_of(el):
    return "".join(el.itertext())


def html_rows(p):
    import html5lib
    with open(p, "rb") as f:
        doc = html5lib.parse(f, namespaceHTMLElements=False)
    return [[text_of(td) for td in tr.findall("td")] for tr in doc.iter("tr")]


def read_rows():
    if kind in ("html", "xsl-html"):
        return html_rows(path)
    if kind == "csv":
        with open(path, encoding="utf-8", newline="") as f:
            return [row for row in csv.reader(f)]
    root = ET.parse(path).getroot()
    if kind == "xml-standard":
        names = [f.get("attrname") for f in root.iter("FIELD")]
        return [names] + [[row.get(n, "") for n in names] for row in root.iter("ROW")]
    if kind == "xml-simple":
        rows = []
        for rec in root:
            rows.append([text_of(c) for c in rec])
        return [[c.tag for c in root[0]]] + rows if len(root) else rows
    if kind == "xsl":
        cols = root.findall("COLUMNS/COLUMN")
        names = [c.get("Name") for c in cols]
        rows = [[c.get("Caption") for c in cols]]
        for row in root.iter("ROW"):
            rows.append([row.get(n, "") for n in names])
        return rows
    if kind == "excel":
        ns = "{urn:schemas-microsoft-com:office:spreadsheet}"
        rows = []
        for r in root.iter(ns + "Row"):
            rows.append([text_of(c) for c in r.findall(ns + "Cell")])
        return rows
    raise SystemExit("unknown kind " + kind)


got, want = read_rows(), expected_rows()
bad = 0
if len(got) != len(want):
    print(f"{len(got)} rows read, {len(want)} expected")
    bad += 1
for i, (g, w) in enumerate(zip(got, want)):
    if g != w:
        bad += 1
        for j in range(max(len(g), len(w))):
            gj = g[j] if j < len(g) else None
            wj = w[j] if j < len(w) else None
            if gj != wj:
                print(f"row {i} cell {j}: read {gj!r:.200} expected {wj!r:.200}")
                break
    if bad > 5:
        break
print(f"{len(got)} rows compared, {bad} differ")
sys.exit(1 if bad else 0)
