# Prints every record of a table as python3-dbfread reads it, one "record|field|value" line
# per value, in the canonical text that the engine's tests print for their own reading.
#   dbfread_dump.py TABLE [--dbase4-memo] [--encoding=NAME]
# --dbase4-memo: dbfread takes a dBase IV memo length as the length of the value alone,
# so it returns the 8 bytes after each value too; they are dropped here.
import datetime
import decimal
import sys

import dbfread


def canon(v, strip8):
    if v is None:
        return '<null>'
    if isinstance(v, bool):
        return 'T' if v else 'F'
    if isinstance(v, int):
        return str(v)
    if isinstance(v, float):
        return '%.10g' % v
    if isinstance(v, decimal.Decimal):
        return format(v, '.4f')
    if isinstance(v, datetime.datetime):
        return v.strftime('%Y-%m-%dT%H:%M:%S')
    if isinstance(v, datetime.date):
        return v.strftime('%Y-%m-%d')
    if isinstance(v, bytes):
        if strip8:
            v = v[:-8]
        return v.hex() if v else '<null>'
    if isinstance(v, str):
        if strip8:
            v = v[:-8]
        return v.replace('\r', '\\r').replace('\n', '\\n') if v else '<null>'
    return repr(v)


def main():
    path = sys.argv[1]
    strip8 = '--dbase4-memo' in sys.argv
    encoding = None
    for a in sys.argv[2:]:
        if a.startswith('--encoding='):
            encoding = a.split('=', 1)[1]
    table = dbfread.DBF(path, load=False, char_decode_errors='strict', encoding=encoding)
    memo_types = {f.name for f in table.fields if f.type in 'MGB' and table.dbversion != 0x30}
    for n, rec in enumerate(table, 1):
        for f in table.fields:
            if f.name.upper() == '_NULLFLAGS':
                continue
            v = rec[f.name]
            print('%d|%s|%s' % (n, f.name.upper(), canon(v, strip8 and f.name in memo_types)))


main()
