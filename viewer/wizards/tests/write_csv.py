"""Writes rows given as JSON on standard input to a CSV file with Python's csv module."""
import csv
import json
import sys

path, encoding, delimiter = sys.argv[1], sys.argv[2], sys.argv[3]
with open(path, "w", newline="", encoding=encoding) as f:
    csv.writer(f, delimiter=delimiter, lineterminator="\r\n").writerows(json.load(sys.stdin))
