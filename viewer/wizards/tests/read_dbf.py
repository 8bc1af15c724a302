"""Prints the records of a dBase or FoxPro table, read by dbfread, as JSON: the field names,
then one list of values per record (dates as yyyy-mm-dd)."""
import json
import sys

from dbfread import DBF

# Without an encoding named, dbfread takes the table's own language driver.
kwargs = {"encoding": sys.argv[2]} if len(sys.argv) > 2 else {}
table = DBF(sys.argv[1], char_decode_errors="strict", **kwargs)
rows = []
for record in table:
    row = []
    for value in record.values():
        if hasattr(value, "isoformat"):
            value = value.isoformat()
        elif isinstance(value, bytes):
            value = value.decode("latin-1")
        row.append(value)
    rows.append(row)
print(json.dumps({"fields": table.field_names, "version": table.dbversion, "rows": rows}, ensure_ascii=True))
