vandrex -dryrun -silent -e data/*.dbf out
