vandrex -dryrun -bde -e '-srcdb=<constr>DSN=shop;PWD=hunter2' -srctablename=orders -trgdb=out/x.csv
