# Writes a dBase III table of 60 generated rows with Perl's XBase module, then answers each
# WHERE clause read from standard input with the IDs that DBD::XBase selects, one line each.
#   perl xbase_select.pl FOLDER < clauses
use strict;
use warnings;
use XBase;
use DBI;

my $dir = shift or die "usage: $0 FOLDER\n";
my $t = XBase->create(name => "$dir/t.dbf", field_names => [qw(ID NAME A B C)],
  field_types => [qw(N C N N N)], field_lengths => [4, 10, 5, 8, 11],
  field_decimals => [0, 0, 0, 2, 0]) or die XBase->errstr;
my @names = qw(ALPHA beta Gamma DELTA epsilon ZETA eta THETA iota KAPPA);
for my $i (0 .. 59) {
  my $a = ($i * 37) % 61 - 20;
  my $b = (($i * 53) % 97) / 4 - 7.5;
  my $c = ($i * 7919) % 100003 - 30000;
  $t->set_record($i, $i + 1, $names[$i % 10] . ($i % 3 ? "" : "X"), $a, $b, $c) or die $t->errstr;
}
$t->close;
my $dbh = DBI->connect("dbi:XBase:$dir", undef, undef, {RaiseError => 1, PrintError => 0});
$| = 1;
while (my $clause = <STDIN>) {
  chomp $clause;
  my $ids = $dbh->selectcol_arrayref("select ID from t where $clause");
  print join(",", @$ids), "\n";
}
