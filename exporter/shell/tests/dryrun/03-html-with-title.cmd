vandrex -dryrun -e -srcdb=data -srctablename=orders.dbf -trgdb=out/orders.htm -doctitle='Orders 2026' -encoding=windows-1252 -alternaterowcolor=#f0f0ff -images -targetimageformat=png -opentarget
