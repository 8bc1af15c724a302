"""Lists the non-empty cells of a spreadsheet as an independent reader sees them.

    sheet_cells.py xlrd FILE.xls   -- python3-xlrd reads the workbook
    sheet_cells.py csv FILE.csv    -- a CSV file that LibreOffice wrote with every text quoted
    sheet_cells.py openpyxl FILE.xlsx -- python3-openpyxl reads every sheet of the workbook;
                                         each line starts with the sheet's number (1, 2, ...)

One line per cell: row, column, N (number), S (text), B (boolean: TRUE or FALSE) or D (a date
or time as shown: yyyy-mm-dd, yyyy-mm-dd hh:mm:ss or hh:mm:ss), and the value, tab-separated;
numbers as Python's repr of the float, texts with backslash, tab and line breaks escaped. An
empty text is no cell: readers differ on whether they keep one.
"""
import datetime
import sys


def text(s):
    return s.replace('\\', '\\\\').replace('\t', '\\t').replace('\n', '\\n').replace('\r', '\\r')


def from_xlrd(path):
    import xlrd
    book = xlrd.open_workbook(path)
    for sheet in book.sheets():
        for r in range(sheet.nrows):
            for c, cell in enumerate(sheet.row(r)):
                if cell.ctype == xlrd.XL_CELL_NUMBER:
                    yield r, c, 'N', repr(cell.value)
                elif cell.ctype == xlrd.XL_CELL_TEXT and cell.value != '':
                    yield r, c, 'S', text(cell.value)
                elif cell.ctype not in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK, xlrd.XL_CELL_TEXT):
                    yield r, c, '?', repr(cell.value)


def from_csv(path):
    # A small reader of our own: the csv module cannot tell a quoted field from a bare one,
    # and that is what separates texts from numbers here.
    data = open(path, encoding='utf-8', newline='').read()
    r = c = 0
    i = 0
    n = len(data)
    while i < n:
        if data[i] == '"':
            i += 1
            value = []
            while True:
                j = data.index('"', i)
                value.append(data[i:j])
                if j + 1 < n and data[j + 1] == '"':
                    value.append('"')
                    i = j + 2
                else:
                    i = j + 1
                    break
            if ''.join(value):
                yield r, c, 'S', text(''.join(value))
        else:
            j = i
            while j < n and data[j] not in ',\r\n':
                j += 1
            if j > i:
                bare = data[i:j]
                if bare in ('TRUE', 'FALSE'):
                    yield r, c, 'B', bare
                else:
                    try:
                        yield r, c, 'N', repr(float(bare))
                    except ValueError:
                        yield r, c, 'D', bare
            i = j
        if i < n and data[i] == ',':
            c += 1
            i += 1
        elif i < n:
            if data[i] == '\r':
                i += 1
            if i < n and data[i] == '\n':
                i += 1
            r += 1
            c = 0


def from_openpyxl(path):
    import openpyxl
    book = openpyxl.load_workbook(path, read_only=True)
    for number, sheet in enumerate(book.worksheets, 1):
        for r, row in enumerate(sheet.iter_rows()):
            for c, cell in enumerate(row):
                v = cell.value
                if v is None or v == '':
                    continue
                if isinstance(v, bool):
                    yield number, r, c, 'B', 'TRUE' if v else 'FALSE'
                elif isinstance(v, (int, float)):
                    yield number, r, c, 'N', repr(float(v))
                elif isinstance(v, datetime.datetime):
                    shown = '%Y-%m-%d %H:%M:%S' if 'h' in cell.number_format else '%Y-%m-%d'
                    yield number, r, c, 'D', v.strftime(shown).rjust(10 if shown == '%Y-%m-%d' else 19, '0')
                elif isinstance(v, datetime.time):
                    yield number, r, c, 'D', v.strftime('%H:%M:%S')
                elif isinstance(v, str):
                    yield number, r, c, 'S', text(v)
                else:
                    yield number, r, c, '?', repr(v)


def main():
    mode, path = sys.argv[1], sys.argv[2]
    out = sys.stdout
    if mode == 'openpyxl':
        for sheet, r, c, kind, value in from_openpyxl(path):
            out.write('%d\t%d\t%d\t%s\t%s\n' % (sheet, r, c, kind, value))
        return
    for r, c, kind, value in (from_xlrd(path) if mode == 'xlrd' else from_csv(path)):
        out.write('%d\t%d\t%s\t%s\n' % (r, c, kind, value))


main()
