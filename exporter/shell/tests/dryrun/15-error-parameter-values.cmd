vandrex -dryrun -e data/orders.dbf out/x.csv '-sqlparamnames=a%#%b' -sqlparamvalues=1 -sqlparamtypes=integer
