vandrex -dryrun -silent -export data/orders.dbf out/orders.csv -colnames -separator=#59 -lineterminator=unix -delimitallfields
