#!/usr/bin/env bash
# Writes the peer-made fixtures in this folder. Each file comes from an independent tool, so
# the engine's tests compare it with what that tool (and python3-dbfread) says is inside.
# Run from this folder; needs python3-dbf, gdal-bin, libdbd-xbase-perl, shapelib and
# LibreOffice (libreoffice-calc-nogui with libreoffice-base-drivers).
set -euo pipefail
cd "$(dirname "$0")"
PY=/usr/bin/python3
rm -f p3.* fp2.* vfp.* gdal.* gcpg*.* xb4.* xb4ld0.* xb4nm.* xb3.* cyr.* shp.* lo.*

# dBase III with a memo (python3-dbf writes 0x83 with a language byte, and a .dbt whose
# block size field is 0).
$PY - <<'PY'
import dbf, datetime
t = dbf.Table('p3.dbf', 'name C(10); age N(3,0); born D; ok L; pay N(8,2); note M',
              dbf_type='db3', codepage='cp850')
t.open(dbf.READ_WRITE)
t.append(('SMITH', 42, datetime.date(2001, 3, 5), True, 1234.5, 'hello'))
t.append(('M\u00fcller', -7, None, False, -0.25, 'x' * 600))
t.append(('', None, datetime.date(1999, 12, 31), None, None, ''))
t.close()
PY

# FoxPro 2 with a memo.
$PY - <<'PY'
import dbf, datetime
t = dbf.Table('fp2.dbf', 'code C(6); qty N(5,0); price F(9,3); when D; memo M',
              dbf_type='fp', codepage='cp437')
t.open(dbf.READ_WRITE)
t.append(('A1', 5, 2.125, datetime.date(2020, 2, 29), 'short'))
t.append(('B2', 99999, -1.5, None, 'line one\r\nline two'))
t.close()
PY

# Visual FoxPro: integer, double, date-time, currency, nullable fields and a memo.
$PY - <<'PY'
import dbf, datetime
t = dbf.Table('vfp.dbf', 'name C(20) null; n I; amt Y; d B; ts T; note M null',
              dbf_type='vfp', codepage='cp1252')
t.open(dbf.READ_WRITE)
t.append(('Zo\u00eb', 7, 1.15, 2.5, datetime.datetime(2024, 3, 15, 13, 45, 30), 'memo'))
t.append((None, -2147483647, -12.3456, -0.125, None, None))
t.close()
PY

# GDAL: dBase III layout, reals as N(24,15), language byte 0x57 (ANSI 1252).
cat > /tmp/gdal_src.csv <<'CSV'
id,label,ratio,day
1,alpha,0.5,2021-07-04
2,beta,-123.456789,1970-01-01
CSV
ogr2ogr -q -f "ESRI Shapefile" -oo AUTODETECT_TYPE=YES -lco ENCODING=LDID/87 \
  -nln gdal gdal.dbf /tmp/gdal_src.csv
rm -f /tmp/gdal_src.csv gdal.cpg gdal.shp gdal.shx gdal.prj

# GDAL with a ".cpg" file: language byte 0, the code page named beside the table.
printf 'id,word\n1,\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82\n2,\xd0\x81\xd0\xb6\n' > /tmp/gcpg_src.csv
ogr2ogr -q -f "ESRI Shapefile" -lco ENCODING=CP1251 -nln gcpg1251 gcpg1251.dbf /tmp/gcpg_src.csv
ogr2ogr -q -f "ESRI Shapefile" -lco ENCODING=UTF-8 -nln gcpgu8 gcpgu8.dbf /tmp/gcpg_src.csv
rm -f /tmp/gcpg_src.csv gcpg*.shp gcpg*.shx gcpg*.prj

# Perl XBase: a dBase IV table with a block memo. XBase marks it 0x84, which is not a dBase
# IV byte; the standard dBase IV-with-memo byte is 0x8B.
perl -MXBase -e '$t = XBase->create(name => "xb4.dbf",
  field_names => ["NAME", "NOTE", "AMT"], field_types => ["C", "M", "N"],
  field_lengths => [12, 10, 8], field_decimals => [0, 0, 2], version => 4) or die XBase->errstr;
  $t->set_record(0, "alpha", "a memo", 1.5);
  $t->set_record(1, "beta", "y" x 700, -2.25);
  $t->close'
printf '\x8b' | dd of=xb4.dbf bs=1 count=1 conv=notrunc status=none
printf '\x01' | dd of=xb4.dbf bs=1 seek=29 count=1 conv=notrunc status=none
# The same with language byte 0, which makes it a dBase III table by the version rule while
# its memos keep their dBase IV block headers.
cp xb4.dbf xb4ld0.dbf && cp xb4.dbt xb4ld0.dbt
printf '\x00' | dd of=xb4ld0.dbf bs=1 seek=29 count=1 conv=notrunc status=none

# Perl XBase: a true dBase III table (0x83, no language byte) whose memo spans three blocks.
perl -MXBase -e '$t = XBase->create(name => "xb3.dbf",
  field_names => ["NAME", "NOTE", "BORN"], field_types => ["C", "M", "D"],
  field_lengths => [12, 10, 8], field_decimals => [0, 0, 0]) or die XBase->errstr;
  $t->set_record(0, "alpha", "first memo", "19991231");
  $t->set_record(1, "beta", "z" x 1030, "");
  $t->close'

# Cyrillic text in code page 866 (language byte 0x26 / 0x65).
$PY - <<'PY'
import dbf
t = dbf.Table('cyr.dbf', 'word C(12)', dbf_type='db3', codepage='cp866')
t.open(dbf.READ_WRITE)
t.append(('\u041f\u0440\u0438\u0432\u0435\u0442',))
t.close()
PY

# shapelib's dbfcreate/dbfadd: dBase III layout with language byte 0x57, blank numbers.
dbfcreate shp.dbf -s NAME 12 -n COUNT 6 0 -n PRICE 10 3
dbfadd shp.dbf "Widget" 42 3.125
dbfadd shp.dbf "" -7 -0.5
dbfadd shp.dbf "Gadget" "" ""

# Perl XBase: a dBase IV table without memo fields whose version byte still carries the memo
# flag (0x8B), as tables whose memo fields were dropped by other programs come.
perl -MXBase -e '$t = XBase->create(name => "xb4nm.dbf",
  field_names => ["NAME", "AMT"], field_types => ["C", "N"],
  field_lengths => [12, 8], field_decimals => [0, 2], version => 4) or die XBase->errstr;
  $t->set_record(0, "alpha", 1.5);
  $t->set_record(1, "beta", -2.25);
  $t->close'
printf '\x8b' | dd of=xb4nm.dbf bs=1 count=1 conv=notrunc status=none
printf '\x01' | dd of=xb4nm.dbf bs=1 seek=29 count=1 conv=notrunc status=none

# LibreOffice Calc through its dBase driver: a dBase III table (0x83) whose memo file has
# version byte 0 at offset 16. The column titles give the field types.
lo_home=$(mktemp -d)
printf '"NAME,C,12","NOTE,M","AMT,N,8,2","BORN,D","OK,L"\n"alpha","first memo",1.5,2001-03-05,TRUE\n"beta","%s",-2.25,,FALSE\n' \
  "$(printf 'z%.0s' $(seq 1 700))" > lo.csv
HOME=$lo_home soffice --headless --convert-to 'dbf:dBase:76' --infilter='CSV:44,34,76,1' lo.csv >/dev/null 2>&1
rm -rf lo.csv "$lo_home"
test -s lo.dbf && test -s lo.dbt
