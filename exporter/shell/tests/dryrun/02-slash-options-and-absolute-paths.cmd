vandrex /dryrun /e "$PWD/data/orders.dbf" "$PWD/My Exports/orders.xml" /xmlschema=simple /xmlusecdataattr /includememo
