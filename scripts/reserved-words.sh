#!/usr/bin/env bash
# Refreshes the reserved-word lists of exporter/catalog/keywords/ from the servers themselves:
# PostgreSQL's pg_get_keywords(), MariaDB's information_schema.KEYWORDS and SQL_FUNCTIONS, SQLite's
# sqlite3_keyword_name(). Firebird 3 lists none; its list follows its documentation and the
# tests check it against its parser. Needs the test servers:
#   eval "$(bash scripts/test-servers.sh start)"; bash scripts/reserved-words.sh
set -euo pipefail
cd "$(dirname "$0")/../exporter/catalog/keywords"
: "${VX_TEST_PG:?start the test servers first}" "${VX_TEST_MARIADB:?start the test servers first}"

keep_notes() { grep '^#' "$1"; }

{ keep_notes postgresql.txt
  psql "$VX_TEST_PG" -tAc "select upper(word) from pg_get_keywords() where catcode in ('R', 'T') order by 1"
} > postgresql.txt.new
sock=${VX_TEST_MARIADB#*socket=}; sock=${sock%% *}
{ keep_notes mariadb.txt
  mariadb --no-defaults -S "$sock" -u root -NBe "select upper(word) from information_schema.KEYWORDS
    union select upper(function) from information_schema.SQL_FUNCTIONS" |
    grep -E '^[A-Z_][A-Z0-9_]*$' | LC_ALL=C sort -u
} > mariadb.txt.new
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/kw.c" <<'C'
#include <ctype.h>
#include <sqlite3.h>
#include <stdio.h>
int main(void) {
  for (int i = 0; i < sqlite3_keyword_count(); i++) {
    const char* z;
    int n;
    sqlite3_keyword_name(i, &z, &n);
    for (int j = 0; j < n; j++) putchar(toupper((unsigned char)z[j]));
    putchar('\n');
  }
  return 0;
}
C
cc "$work/kw.c" -lsqlite3 -o "$work/kw"
{ keep_notes sqlite.txt; "$work/kw" | LC_ALL=C sort -u; } > sqlite.txt.new
for f in postgresql mariadb sqlite; do mv "$f.txt.new" "$f.txt"; done
git --no-pager diff --stat -- .
