vandrex -dryrun -c '-srcdb=<dsn>sales|public."Order Lines"' -srcusername=clerk -srcpassword=hunter2 -sort=line_no
