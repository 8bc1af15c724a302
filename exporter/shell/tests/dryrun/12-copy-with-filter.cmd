vandrex -dryrun -c data/customers.dbf "-filter=City = 'Oslo'" -filterpartial -sort='Name DESC' -recordsperline=2 -fixedfieldlength -nosuchoption
