"""Prints the rows of a CSV file, read by Python's csv module, as JSON."""
import csv
import json
import sys

path, encoding = sys.argv[1], sys.argv[2]
with open(path, newline="", encoding=encoding) as f:
    delimiter = sys.argv[3] if len(sys.argv) > 3 else ","
    print(json.dumps(list(csv.reader(f, delimiter=delimiter)), ensure_ascii=True))
