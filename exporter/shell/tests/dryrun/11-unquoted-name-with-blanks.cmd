vandrex -dryrun My Orders.dbf
