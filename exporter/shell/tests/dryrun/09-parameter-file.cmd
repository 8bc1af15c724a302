vandrex -dryrun -silent -paramsfile=params/nightly.txt -copy -srcdb=elsewhere
