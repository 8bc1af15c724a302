#!/bin/sh
# Makes the NDX fixtures written by independent tools: the table by Perl's XBase module
# (dBase III), the indexes by libxbase64's dbfutil1 (libxbase64-bin), scripted through its
# menus. Only one-page files: larger ones come out damaged (their keys do not all reach the
# tree), so the fixtures stay below 24 keys. Key lengths are multiples of 4, where libxbase64's page layout agrees with its
# header. Run in this folder: sh make_xbase_ndx.sh
set -e
rm -f people.dbf name.ndx amount.ndx
perl -MXBase -e '
  my $t = XBase->create(name => "people.dbf", field_names => ["NAME", "AMOUNT"],
                        field_types => ["C", "N"], field_lengths => [12, 8],
                        field_decimals => [0, 2], version => 3) or die XBase->errstr;
  my @first = qw(olsen Berg smith Adams clark Young mills Zed berg Olsen);
  srand(5);
  for my $i (0 .. 22) {
    my $name = $first[int(rand(10))] . int(rand(40));
    my $amount = sprintf("%.2f", rand(20000) - 10000);
    $t->set_record($i, $name, $amount);
  }
  $t->close;'
printf '1\n1\npeople.dbf\n99\n4\n2\nname.ndx\nN\nNAME\n99\n99\n' | dbfutil1 >/dev/null
printf '1\n1\npeople.dbf\n99\n4\n2\namount.ndx\nN\nAMOUNT\n99\n99\n' | dbfutil1 >/dev/null
checkndx people.dbf name.ndx
checkndx people.dbf amount.ndx
