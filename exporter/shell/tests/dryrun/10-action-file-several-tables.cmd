vandrex -dryrun /paramsfile=params/tables.vxa
