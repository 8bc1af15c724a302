#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the programs need.
# Idempotent: packages already present are left alone, so a second run costs one dpkg query.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build ccache pkg-config clang-14 libclang-rt-14-dev
  # libraries
  qt6-base-dev libgtest-dev libgmock-dev libbenchmark-dev libicu-dev libsqlite3-dev libxml2-dev
  # windows under test and on screen: offscreen and virtual X servers, stable fonts
  xvfb xauth fonts-dejavu-core poppler-utils x11-utils
  # markup checks of the viewer's exports
  libxml2-utils
  # pictures of the markup writers: decoded and encoded with the common image libraries
  libpng-dev libjpeg-dev libgif-dev
  # peers of the markup writers: XSLT, an HTML5 parser, a browser, a spreadsheet reader
  xsltproc python3-html5lib python3-pil chromium libreoffice-calc-nogui
  # profiling the benchmarks (callgrind's instruction counts hold steady on a busy machine)
  linux-perf valgrind
  # independent peers used as test oracles
  python3 python3-dbfread python3-dbf gdal-bin libdbd-xbase-perl shapelib
  # LibreOffice's dBase driver: the writer of a memo fixture (Calc converts to dBase through it)
  libreoffice-base-drivers
  # throwaway test databases (scripts/test-servers.sh) and the SQL drivers that reach them
  postgresql sqlite3 mariadb-server mariadb-client firebird3.0-server firebird3.0-utils
  libqt6sql6-psql libqt6sql6-mysql libqt6sql6-ibase libqt6sql6-sqlite libqt6sql6-odbc
  unixodbc unixodbc-dev odbc-postgresql odbc-mariadb libsqliteodbc
  # the PostgreSQL client library read directly for streamed results; psql as the peer
  libpq-dev postgresql-client
  # the MariaDB client library read directly for streamed results
  libmariadb-dev
  # saved passwords in the desktop keyring (Secret Service), and a private keyring for its test
  qtkeychain-qt6-dev gnome-keyring libsecret-tools dbus
  # readers of the spreadsheet and rich-text exports: xlrd, unrtf and a LibreOffice without
  # a desktop (headless conversion to CSV, text and PDF)
  python3-xlrd unrtf libreoffice-writer-nogui
  # a second spreadsheet reader (ssconvert), and strace to kill a writer inside a given call
  gnumeric strace
  # peers of the table-to-CSV and the workbook benchmarks
  pgdbf python3-xlsxwriter
  # the viewer's desktop entry checked; Excel workbooks (both programs) written through libxlsxwriter
  desktop-file-utils libxlsxwriter-dev
  # readers of the workbook and JSON exports: openpyxl, and jq beside python3's json module
  python3-openpyxl jq
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages (${missing[*]}); run this script as root" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
