vandrex -dryrun -silent -e -srcdb=erp -srctablename=orders -trgdb=out/orders.xls -colnames
