#!/usr/bin/env bash
# Runs "vandrex -silent" as a process on a table of command lines, without a display, and checks
# each exit code, the message on the error output, the files written (read back by independent
# readers: batch_peer.py) and the log files (golden logs with the times masked).
#   batch_cases.sh VANDREX PYTHON            run the cases
#   UPDATE_GOLDEN=1 batch_cases.sh ...       rewrite the golden logs
set -uo pipefail
bin=$(realpath "$1")
py=$2
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
unset DISPLAY WAYLAND_DISPLAY
# Every run counts itself in the settings: the user's own stay untouched.
export XDG_CONFIG_HOME="$scratch/.config" XDG_DATA_HOME="$scratch/.local/share"
export ANSI_CODEPAGE=1252 LC_ALL=C.UTF-8

mkdir -p data out multi list empty
"$py" "$here/make_tables.py" data || exit 1
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

# run NAME EXIT [ARGS...]: runs vandrex -silent; the error output goes to out/NAME.err.
run() {
  local name=$1 want=$2
  shift 2
  "$bin" -silent "$@" >"out/$name.stdout" 2>"out/$name.err" </dev/null
  local got=$?
  if [ "$got" != "$want" ]; then
    fail "$name: exit $got, expected $want: $(head -c 600 "out/$name.err")"
    return 1
  fi
  return 0
}
# says NAME TEXT: the error output holds TEXT.
says() { grep -qF -- "$2" "out/$1.err" || fail "$1: the message lacks \"$2\": $(head -c 400 "out/$1.err")"; }
# peer NAME KIND FILE [OPTIONS]: the file read back by an independent reader equals the source.
peer() {
  local name=$1 kind=$2 file=$3 src=${PEER_SOURCE:-data/orders.dbf}
  shift 3
  "$py" "$here/batch_peer.py" "$kind" "$file" "$src" "$@" >"out/$name.peer" 2>&1 ||
    fail "$name: $(head -c 800 "out/$name.peer")"
}
# golden NAME LOG: the log, times masked, equals tests/batch/NAME.log.
golden() {
  local masked
  masked=$(sed -E -e 's#[0-9]{1,2}/[0-9]{1,2}/[0-9]{4} [0-9]{1,2}:[0-9]{2}:[0-9]{2}( [AP]M)?#<TIME>#g' \
                  -e "s#$scratch#\$SCRATCH#g" -e 's/\r$//' "$2")
  if [ -n "${UPDATE_GOLDEN:-}" ]; then
    printf '%s\n' "$masked" >"$here/$1.log"
  elif ! diff -u "$here/$1.log" <(printf '%s\n' "$masked"); then
    fail "$1: the log differs from $1.log"
  fi
}

# ---- Every format from a dBase table ---------------------------------------------------------
run csv 0 -export data/orders.dbf out/orders.csv -colnames -logfile=out/csv.log &&
  peer csv csv out/orders.csv --title --encoding=cp1252 && golden csv out/csv.log
run text 0 -export data/orders.dbf out/orders.txt && peer text text out/orders.txt --encoding=cp1252
run html 0 -export data/orders.dbf out/orders.html -colnames -encoding=UTF-8 && peer html html out/orders.html --title
run xml 0 -export data/orders.dbf out/orders.xml -encoding=UTF-8 && peer xml xml out/orders.xml
run xsl 0 -export data/orders.dbf out/orders-grid.xml -xmlschema=xsl -colnames && peer xsl xsl out/orders-grid.xml
run excelxml 0 -export data/orders.dbf out/orders-sheet.xml -exporttype=EXCELXML -colnames &&
  peer excelxml excelxml out/orders-sheet.xml --title
run xls 0 -export data/orders.dbf out/orders.xls -colnames && peer xls xls out/orders.xls --title
run rtf 0 -export data/orders.dbf out/orders.rtf -colnames && peer rtf rtf out/orders.rtf --title
run xlsx 0 -export data/orders.dbf out/orders.xlsx -colnames && peer xlsx xlsx out/orders.xlsx --title
# Rows per sheet spread the records over sheets, each with the title row.
run xlsx-sheets 0 -export data/orders.dbf out/sheets.xlsx -exporttype=XLSX -colnames -rowspersheet=3 &&
  peer xlsx-sheets xlsx out/sheets.xlsx --title &&
  { [ "$("$py" -c 'import sys,openpyxl; print(len(openpyxl.load_workbook(sys.argv[1]).worksheets))' out/sheets.xlsx)" = 3 ] ||
      fail "xlsx-sheets: not 3 sheets"; }
run xlsx-append 1 -export data/orders.dbf out/orders.xlsx -exportmode=append && says xlsx-append "cannot be used with this export format"
run json 0 -export data/orders.dbf out/orders.json -logfile=out/json.log && peer json json out/orders.json && golden json out/json.log
run jsonl 0 -export data/orders.dbf out/orders.jsonl && peer jsonl jsonl out/orders.jsonl &&
  { [ "$(jq -c . out/orders.jsonl | wc -l)" = 5 ] || fail "jsonl: jq did not read 5 objects"; }
run json-type 0 -export data/orders.dbf out/orders.data -exporttype=JSON && peer json-type json out/orders.data
run dbf 0 -export data/orders.dbf out/copy.dbf && peer dbf dbf out/copy.dbf
run sql 0 -export data/orders.dbf out/orders.sql -addddl -targetdbtype=SQLite && peer sql sql out/orders.sql --encoding=cp1252
run columns 0 -export data/orders.dbf out/cols.csv "-columns=3;name" -limitrecordcount=2 -colnames &&
  peer columns csv out/cols.csv --title --columns=QTY,NAME --limit=2 --encoding=cp1252
run filter 0 -export data/orders.dbf out/filtered.txt "-filter=QTY > 5" &&
  { [ "$(grep -c . out/filtered.txt)" = 3 ] || fail "filter: $(cat out/filtered.txt)"; }
printf 'NAME=CUSTOMER\nQTY=AMOUNT\n[Source_Field_Name=Destination_Field_Name]\n' >data/map.txt
run mappings 0 -export data/orders.dbf out/mapped.csv -fieldmappingsfile=data/map.txt -colnames &&
  { head -1 out/mapped.csv | grep -qx $'CUSTOMER,AMOUNT\r' || fail "mappings: $(head -1 out/mapped.csv)"; }
# A parameter file saved as UTF-16 without a byte-order mark (as some editors do).
printf -- '-export\r\ndata/custs.dbf\r\nout/custs16.csv\r\n-colnames\r\n' | iconv -f UTF-8 -t UTF-16LE >data/params16.txt
run utf16-params 0 -paramsfile=data/params16.txt && PEER_SOURCE=data/custs.dbf peer utf16-params csv out/custs16.csv --title --encoding=cp1252

# ---- Many tables ------------------------------------------------------------------------------
run mask 0 -export "data/*.dbf" multi -exporttype=CSV -colnames -logfile=out/mask.log && golden mask out/mask.log
for t in orders custs; do PEER_SOURCE=data/$t.dbf peer mask-$t csv multi/$t.csv --title --encoding=cp1252; done
# a.dbf and A.dbf: two files, the second with a counter.
pair=$(ls multi | grep -E '^[aA]1?\.csv$' | sort | tr '\n' ' ')
words=$(cat multi/[aA].csv multi/[aA]1.csv 2>/dev/null | tr -d '\r' | sort | tr '\n' ' ')
[ "$(echo "$pair" | wc -w)" = 2 ] && [ "$words" = '"lower" "upper" WORD WORD ' ] || fail "mask: a.dbf and A.dbf gave $pair: $words"
printf '; two tables of the shop\n-export\n-srcdb=<folder>data\n-srctablename=<LIST>orders.dbf;custs.dbf\n-trgdb=list\n-exporttype=HTML\n-colnames\n-encoding=UTF-8\n-logfile=out/list.log\n' >data/tables.vxa
run action-file 0 data/tables.vxa && golden action-file out/list.log &&
  peer action-file html list/orders.htm --title && PEER_SOURCE=data/custs.dbf peer action-file-custs html list/custs.htm --title

# ---- Messages and exit codes ----------------------------------------------------------------
run m156 1 -export data/orders.dbf out/x.csv -srctablename=orders.dbf -srcsqlfile=data/map.txt && says m156 "cannot be given together"
run m117 1 -export data/nosuch.dbf out/x.csv && says m117 "File does not exist:"
run m116 1 -export "data/*.dbf" out/x.csv -trgtablename=x.csv && says m116 "must be a folder or a mask"
run m153 1 -export data -srctablename="<LIST>orders.dbf;custs.dbf" out/x.csv -trgtablename=x.csv && says m153 "table list"
run m152 1 -export data -srctablename="<LIST>orders.dbf;custs.dbf" multi -trgtablename="<LIST>x.csv" -exporttype=CSV && says m152 "different lengths"
run m118 1 -export "data/*.dbf" -trgdbkind=folder -trgdb=nosuch -exporttype=CSV && says m118 "Folder does not exist"
run m120 1 -export data -srctablename=".*x" multi && says m120 "Wrong table mask"
run m121 1 -export "data/*.dbf" multi -trgtablename="x*.dbf" && says m121 "different tables"
run m115 1 -export data/orders.dbf && says m115 "No target given"
run m154 1 -export data out/x.csv && says m154 "No source table or query"
run m114 1 -export data/orders.dbf out/append.rtf -exportmode=append && says m114 "cannot be used with this export format"
[ ! -e out/append.rtf ] || fail "m114: the target was written"
run m123 1 -export data/orders.dbf out/x.csv -columns=NAME\;99 && says m123 '"99" is neither'
run m166 1 -export data/orders.dbf out/x.sql -sqlstatementtype=merge && says m166 "No key fields"
run m167 1 -export data/orders.dbf out/x.sql -sqlstatementtype=update -keyfields=NOPE && says m167 '"NOPE" is not among'
run m104 1 -export data/orders.dbf out/x.xml -xmlschema=ado && says m104 "rowset layout"
run m142 1 -export "-srcdb=<constr>Driver=x" -bde -srctablename=t out/x.csv && says m142 "only be opened through ADO"
run m159 1 -export data/orders.dbf out/x.csv -sqlmacronames=A%#%B -sqlmacrovalues=1 && says m159 "macro values"
run m168 1 -export data/orders.dbf data/custs.dbf out/x.csv && says m168 "must be quoted"
run exists 1 -export data/orders.dbf out/orders.csv && says exists "already exists"
run badcolor 1 -export data/orders.dbf out/c.html -alternaterowcolor=#EA && says badcolor "is no colour"
run filter-refused 1 -export data/orders.dbf out/x.csv "-filter=QTY > 1; DROP TABLE t" && says filter-refused "filter is refused"
run sort-refused 1 -export data/orders.dbf out/x.csv "-sort=NAME; DROP TABLE t" && says sort-refused "sort order is refused"
run connect-error 1 -export "-srcdb=<folder>data" -srcdbdriver=PostgreSQL -srctablename=t -trgdb=out/x.csv \
  -logfile=out/connect.log && golden connect-error out/connect.log
run copy-silent 1 -copy data/orders.dbf && says copy-silent "desktop session"
[ ! -e out/x.csv ] || fail "a failed run left out/x.csv"

# ---- Parameter and action files given wrongly ------------------------------------------------
run params-empty 1 -paramsfile= && says params-empty "No parameter file named"
run params-missing 1 -paramsfile=data/nosuch.txt && says params-missing "File does not exist:"
run params-folder 1 -paramsfile=data && says params-folder "it is a folder"
mkfifo data/fifo
run params-fifo 1 -paramsfile=data/fifo && says params-fifo "it is a FIFO"
ln -s loop1 data/loop2 && ln -s loop2 data/loop1
run params-loop 1 -paramsfile=data/loop1 && says params-loop "Too many levels of symbolic links"
run params-device 1 -paramsfile=/dev/null && says params-device "it is a device"
{ printf -- '-export\n-srcdb=data/orders.dbf\n-trgdb=out/huge.csv\n'; for i in $(seq 1 60000); do echo "; padding line $i of a file far too large"; done; } >data/huge.vxa
run action-too-large 1 data/huge.vxa && says action-too-large "is larger than"
[ ! -e out/huge.csv ] || fail "action-too-large: ran anyway"
printf -- '-export\ndata/orders.dbf\nout/esc.csv\n-bogus\e[31mRED\n' >data/esc.txt
run escapes 0 -paramsfile=data/esc.txt && { ! grep -q $'\e' out/escapes.err || fail "escapes: ESC reached the terminal"; } &&
  says escapes '\x1B[31mRED'

# ---- Passwords never shown or logged; the log is private ---------------------------------------
for form in "-srcpassword S3cretPW" "-srcpassword:S3cretPW"; do
  # shellcheck disable=SC2086
  run password 1 -export data/orders.dbf out/pw.csv $form -logfile=out/pw.log && says password "needs \"=\""
  grep -q S3cretPW out/password.err out/pw.log && fail "password: $form shown or logged"
done
"$bin" -dryrun -export data/orders.dbf out/pw.csv -srcpassword:S3cretPW -srcpassword S3cretPW >out/dry.txt 2>&1
grep -q S3cretPW out/dry.txt && fail "password: -dryrun shows it"
run password-log 1 -export "-srcdb=<constr>Driver={x};PWD=S3cretPW;" -srctablename=t out/pw.csv \
  -srcpassword=S3cretPW -trgpassword=S3cretPW -logfile=out/pw2.log
grep -q S3cretPW out/pw2.log && fail "password-log: the log holds the password"
[ "$(stat -c %a out/pw2.log)" = 600 ] || fail "password-log: log mode $(stat -c %a out/pw2.log)"

# ---- A folder of text tables described by Schema.ini, read by the local provider ------------
# The values exported to CSV are those Python's csv module reads from the source file; a query over
# the folder gives the rows sqlite3 gives over the same file loaded with .import.
mkdir -p textdb
printf 'id;name;amount;day\r\n1;"Smith; J.";2.5;2024-03-01\r\n2;"say ""hi""\r\nagain";-3;2024-03-02\r\n3;Zo\303\253;1e300;\r\n' \
  >textdb/sales.txt
printf '[sales.txt]\r\nFormat=Delimited(;)\r\nColNameHeader=True\r\nCharacterSet=65001\r\nCol1=id Integer\r\nCol2=name Char Width 30\r\nCol3=amount Float\r\nCol4=day Date\r\n' \
  >textdb/Schema.ini
text_rows() {  # NAME OURS: our CSV against the source read by Python's csv module
  "$py" - "$2" textdb/sales.txt <<'PY' || fail "$1: the values differ from the source's"
import csv, datetime, sys
ours = list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8-sig')))[1:]
src = list(csv.reader(open(sys.argv[2], newline='', encoding='utf-8'), delimiter=';'))[1:]
def day(t, fmt):
    return datetime.datetime.strptime(t, fmt).date() if t else None
for o, s in zip(ours, src):
    got = (int(o[0]), o[1], float(o[2]), day(o[3], '%m/%d/%Y'))
    want = (int(s[0]), s[1], float(s[2]), day(s[3], '%Y-%m-%d'))
    if got != want:
        print(got, want); sys.exit(1)
if len(ours) != len(src):
    print(len(ours), len(src)); sys.exit(1)
PY
}
run textdb 0 -export textdb/sales.txt out/sales.csv -colnames -memo -encoding=UTF-8 && text_rows textdb out/sales.csv
printf 'SELECT name, id FROM sales.txt WHERE amount > 0 ORDER BY amount DESC' >textdb.sql
sqlite3 :memory: >out/textdb-peer.csv <<'SQL'
CREATE TABLE s(id INTEGER, name TEXT, amount REAL, day TEXT);
.mode csv
.separator ;
.import --skip 1 textdb/sales.txt s
.separator ,
.headers on
SELECT name, id FROM s WHERE amount > 0 ORDER BY amount DESC;
SQL
run textdb-query 0 -export '-srcdb=<folder>textdb' -srcsqlfile=textdb.sql -trgdb=out/textdb-query.csv -colnames \
  -encoding=UTF-8 && "$py" - out/textdb-query.csv out/textdb-peer.csv <<'PY' || fail "textdb-query: the rows differ from sqlite3's"
import csv, sys
ours, theirs = (list(csv.reader(open(p, newline='', encoding='utf-8-sig'))) for p in sys.argv[1:3])
if ours != theirs or len(ours) != 3:
    print(ours, theirs, sep='\n'); sys.exit(1)
PY
# ---- A kill at any moment leaves every target old or whole -------------------------------------
"$py" "$here/make_tables.py" --big data/big.dbf 300000
printf 'old\n' >out/big.csv
for delay in 0.05 0.2 0.4 0.7 1.0; do
  "$bin" -silent -export data/big.dbf out/big.csv -exportmode=replace+insert & pid=$!
  sleep "$delay"; kill -9 "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  if [ "$(cat out/big.csv)" != old ]; then
    lines=$(wc -l <out/big.csv)
    [ "$lines" = 300000 ] || fail "kill after ${delay}s: out/big.csv has $lines lines"
    tail -c 40 out/big.csv | grep -q 'record 299999' || fail "kill after ${delay}s: the last record is missing"
    printf 'old\n' >out/big.csv
  fi
done

# ---- Server sources through the connection utility -----------------------------------------
# The rows of a PostgreSQL table and of an SQLite file, exported to CSV, equal what the
# servers' own clients write for them (compared as parsed rows: the quoting styles differ).
: "${VX_TEST_PG:?VX_TEST_PG is not set: start scripts/test-servers.sh}"
same_rows() {  # NAME OURS THEIRS
  "$py" - "$2" "$3" <<'PY' || fail "$1: the rows differ from the client's"
import csv, sys
ours, theirs = (list(csv.reader(open(p, newline='', encoding='utf-8-sig'))) for p in sys.argv[1:3])
if ours != theirs:
    print(ours, theirs, sep='\n'); sys.exit(1)
PY
}
psql "$VX_TEST_PG" -qX -v ON_ERROR_STOP=1 -c "DROP TABLE IF EXISTS batch_src" \
  -c "CREATE TABLE batch_src (id bigint, amount numeric(20,4), name text)" \
  -c "INSERT INTO batch_src VALUES (123456789012345678, 12345678901234.5678, 'a \"quoted\", name'), (2, -0.0001, 'Zoë')" ||
  fail "pg: the source table could not be made"
psql "$VX_TEST_PG" -qX --csv -c "SELECT * FROM batch_src ORDER BY id" >out/pg-client.csv
run pg 0 -export "-srcdb=<constr>$VX_TEST_PG" -srctablename=batch_src -sort=id -trgdb=out/pg.csv -colnames -memo \
  -encoding=UTF-8 && same_rows pg out/pg.csv out/pg-client.csv
sqlite3 data/shop.sqlite "CREATE TABLE items (id integer, title text); INSERT INTO items VALUES (1, 'one, \"1\"'), (2, 'Zoë')"
sqlite3 -csv -header data/shop.sqlite "SELECT * FROM items ORDER BY id" >out/sqlite-client.csv
run sqlite 0 -export "-srcdb=<constr>sqlite:$scratch/data/shop.sqlite" -srctablename=items -trgdb=out/sqlite.csv \
  -colnames -memo -encoding=UTF-8 && same_rows sqlite out/sqlite.csv out/sqlite-client.csv
# A bare SQLite file is one database (known by its header), not a folder and a table file.
run sqlite-file 0 -export -srcdb=data/shop.sqlite -srctablename=items -trgdb=out/sqlite-file.csv \
  -colnames -memo -encoding=UTF-8 && same_rows sqlite-file out/sqlite-file.csv out/sqlite-client.csv
run sqlite-bar 0 -export "$scratch/data/shop.sqlite|items" out/sqlite-bar.csv -colnames -memo -encoding=UTF-8 &&
  same_rows sqlite-bar out/sqlite-bar.csv out/sqlite-client.csv

# MariaDB, compared with what its own client prints (tab-separated, NULL for null).
: "${VX_TEST_MARIADB:?VX_TEST_MARIADB is not set: start scripts/test-servers.sh}"
my_socket=$(sed -E 's/.*socket=([^ ]+).*/\1/' <<<"$VX_TEST_MARIADB")
my_db=vx_batch_$$
my() { mariadb --no-defaults -S "$my_socket" -u root "$@"; }
my -e "CREATE DATABASE $my_db CHARACTER SET utf8mb4" &&
  my --default-character-set=utf8mb4 "$my_db" -e "CREATE TABLE batch_src (id bigint, amount decimal(20,4), name text);
    INSERT INTO batch_src VALUES (123456789012345678, 12345678901234.5678, 'a \"quoted\", name'),
      (2, -0.0001, 'Zoë')" || fail "mariadb: the source table could not be made"
tsv_to_csv() {  # TSV CSV: the client's rows, NULL as an empty cell
  "$py" - "$1" "$2" <<'PY'
import csv, sys
rows = [[('' if c == 'NULL' else c) for c in line.rstrip('\n').split('\t')] for line in open(sys.argv[1], encoding='utf-8')]
csv.writer(open(sys.argv[2], 'w', newline='', encoding='utf-8')).writerows(rows)
PY
}
my --default-character-set=utf8mb4 -B -r "$my_db" -e "SELECT * FROM batch_src ORDER BY id" >out/my-client.tsv &&
  tsv_to_csv out/my-client.tsv out/my-client.csv
my_url="mysql://root@localhost/$my_db?socket=$my_socket"
run mariadb 0 -export "-srcdb=<constr>$my_url" -srctablename=batch_src -sort=id -trgdb=out/my.csv -colnames -memo \
  -encoding=UTF-8 && same_rows mariadb out/my.csv out/my-client.csv
# "database.table" given as one name: the name without its database part is tried next.
run mariadb-dot 0 -export "-srcdb=<constr>$my_url" "-srctablename=\`$my_db.batch_src\`" -sort=id -trgdb=out/my-dot.csv \
  -colnames -memo -encoding=UTF-8 && same_rows mariadb-dot out/my-dot.csv out/my-client.csv
my -e "DROP DATABASE $my_db"

# Firebird through its client library (the embedded engine opens the database file itself),
# compared with what isql shows.
: "${VX_TEST_FB_DIR:?VX_TEST_FB_DIR is not set: start scripts/test-servers.sh}"
fb_file="$VX_TEST_FB_DIR/batch_$$.fdb"
isql-fb -q -u SYSDBA <<SQL >out/fb-make.txt 2>&1 || fail "firebird: the source table could not be made"
create database '$fb_file' default character set utf8;
create table batch_src (id bigint, amount numeric(18,4), name varchar(40));
insert into batch_src values (123456789012345678, 12345678901.5678, 'a "quoted", name');
insert into batch_src values (2, -0.0001, 'Zoë');
commit;
SQL
isql-fb -q -u SYSDBA "$fb_file" <<'SQL' >out/fb-client.txt 2>&1
set list on;
select id, amount, name from batch_src order by id;
SQL
"$py" - out/fb-client.txt out/fb-client.csv <<'PY'
import csv, sys
rows, row = [], []
for line in open(sys.argv[1], encoding='utf-8'):
    line = line.rstrip('\n')
    if not line.strip():
        if row: rows.append(row); row = []
        continue
    row.append(line.split(None, 1)[1] if ' ' in line.strip() else '')
if row: rows.append(row)
csv.writer(open(sys.argv[2], 'w', newline='', encoding='utf-8')).writerows([['ID', 'AMOUNT', 'NAME']] + rows)
PY
run firebird 0 -export -interbase "-srcdb=$fb_file" -srcusername=SYSDBA -srctablename=BATCH_SRC -sort=ID \
  -trgdb=out/fb.csv -colnames -memo -encoding=UTF-8 && same_rows firebird out/fb.csv out/fb-client.csv
rm -f "$fb_file"

# A dBase table exported into a new SQLite table and a PostgreSQL table: the rows the servers'
# own clients read back equal the source (Booleans spelled T and F for the comparison).
run dbtable-sqlite 0 -export data/orders.dbf "-trgdb=<constr>sqlite:$scratch/out/target.db" -trgtablename=ORDERS \
  -exporttype=DATABASE -commitinterval=2 &&
  sqlite3 -csv -header out/target.db "SELECT NAME, CITY, QTY, PRICE, DAY, CASE PAID WHEN 1 THEN 'T' WHEN 0 THEN 'F' END AS PAID
    FROM ORDERS" >out/dbtable-sqlite.csv && peer dbtable-sqlite csv out/dbtable-sqlite.csv --title --encoding=utf-8
psql "$VX_TEST_PG" -qX -c "DROP TABLE IF EXISTS batch_orders" || fail "pg: the target table could not be dropped"
run dbtable-pg 0 -export data/orders.dbf "-trgdb=<constr>$VX_TEST_PG" -trgtablename=batch_orders -exporttype=DATABASE &&
  psql "$VX_TEST_PG" -qX --csv -c "SELECT name AS \"NAME\", city AS \"CITY\", qty AS \"QTY\", price AS \"PRICE\",
    day AS \"DAY\", CASE WHEN paid THEN 'T' ELSE 'F' END AS \"PAID\" FROM batch_orders" >out/dbtable-pg.csv &&
  peer dbtable-pg csv out/dbtable-pg.csv --title --encoding=utf-8
# Append-or-update by key: a second run changes nothing and adds nothing.
run dbtable-pg-merge 0 -export data/orders.dbf "-trgdb=<constr>$VX_TEST_PG" -trgtablename=batch_orders \
  -exporttype=DATABASE -exportmode=append+update -keyfields=NAME &&
  [ "$(psql "$VX_TEST_PG" -qXAt -c "SELECT count(*) FROM batch_orders")" = 5 ] ||
  fail "dbtable-pg-merge: the table does not hold the five rows once"

# The same for a run over many tables: every target file is old or whole.
mkdir -p bigs bigout
for t in b1 b2 b3; do "$py" "$here/make_tables.py" --big bigs/$t.dbf 100000; done
for delay in 0.1 0.3 0.6 0.9; do
  for t in b1 b2 b3; do printf 'old\n' >bigout/$t.txt; done
  "$bin" -silent -export "bigs/*.dbf" bigout -exporttype=TEXT -exportmode=replace+insert & pid=$!
  sleep "$delay"; kill -9 "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  for t in b1 b2 b3; do
    [ "$(cat bigout/$t.txt)" = old ] && continue
    lines=$(wc -l <bigout/$t.txt)
    { [ "$lines" = 100000 ] && tail -c 40 bigout/$t.txt | grep -q 'record 99999'; } ||
      fail "kill of a mask run after ${delay}s: bigout/$t.txt has $lines lines"
  done
done

echo "$failures failed"
[ "$failures" = 0 ]
