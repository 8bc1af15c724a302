"""Lists the values of a JSON export as python3's json module reads them.

    json_values.py array FILE   -- the file is one JSON array of objects
    json_values.py lines FILE   -- one JSON object per line ("-" reads standard input)

One line per value: record number, name and the value as json.dumps gives it (ASCII only, so
the listing is plain bytes to compare). Constants JSON does not know (NaN, Infinity) and a name
given twice in one object are errors, as is anything after the array.
"""
import json
import sys


def reject_constant(name):
    raise ValueError('not JSON: %s' % name)


def unique_pairs(pairs):
    names = [k for k, _ in pairs]
    if len(set(names)) != len(names):
        raise ValueError('a name given twice: %r' % names)
    return pairs


def records(mode, path):
    source = sys.stdin if path == '-' else open(path, encoding='utf-8', errors='strict')
    data = source.read()
    decode = dict(parse_constant=reject_constant, object_pairs_hook=unique_pairs)
    if mode == 'array':
        value = json.loads(data, **decode)
        if not isinstance(value, list):
            raise ValueError('not an array')
        return value
    out = []
    for line in data.split('\n'):
        if line == '':
            continue
        out.append(json.loads(line, **decode))
    if data and not data.endswith('\n'):
        raise ValueError('the last line has no line break')
    return out


def main():
    mode, path = sys.argv[1], sys.argv[2]
    for n, record in enumerate(records(mode, path)):
        for name, value in record:
            sys.stdout.write('%d\t%s\t%s\n' % (n, json.dumps(name), json.dumps(value)))


main()
