vandrex -dryrun -silent -paramsfile=params/missing.txt
