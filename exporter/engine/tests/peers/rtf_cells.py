"""Lists the table cells of an RTF document as unrtf reads it.

    rtf_cells.py FILE.rtf

unrtf converts the document to HTML; each table cell becomes one line, with backslash, tab and
line breaks escaped. Paragraphs outside the table are left out.
"""
import html
import re
import subprocess
import sys


def text(s):
    return s.replace('\\', '\\\\').replace('\t', '\\t').replace('\n', '\\n').replace('\r', '\\r')


def cell_text(fragment):
    fragment = fragment.replace('\n', '')  # source line breaks are no text in HTML
    fragment = re.sub(r'<br\s*/?>', '\n', fragment)
    fragment = re.sub(r'<[^>]*>', '', fragment)
    # unrtf writes a character beyond the 16-bit range as its two UTF-16 halves.
    fragment = re.sub(r'&#(\d+);', lambda m: chr(int(m.group(1))), fragment)
    fragment = html.unescape(fragment)
    return fragment.encode('utf-16-le', 'surrogatepass').decode('utf-16-le')


def main():
    out = subprocess.run(['unrtf', '--html', sys.argv[1]], check=True, capture_output=True).stdout
    page = out.decode('utf-8', 'surrogateescape')
    for fragment in re.findall(r'<td[^>]*>(.*?)</td>', page, re.S):
        sys.stdout.write(text(cell_text(fragment)) + '\n')


main()
