vandrex -dryrun -silent -e 'data/*.dbf' out -exporttype=DBF -dbfversion=dbaseiv -encoding=DB866 -closewhendone
