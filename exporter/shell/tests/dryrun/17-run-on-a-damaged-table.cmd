vandrex -e data/orders.dbf out/orders.csv
