vandrex -dryrun -e '-srcdb=<folder>data' '-srctablename=<LIST>orders.dbf;customers.dbf' -trgdb=out -exporttype=excelxml -rowspersheet=1000 -floatformat=0.00 -datetimeformat=yyyy-mm-dd -colnames
