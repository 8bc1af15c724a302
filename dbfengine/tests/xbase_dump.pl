# Prints every value of a table as Perl XBase reads it: "record|field|value" lines, with
# carriage returns and line feeds escaped and undefined values as <undef>.
use strict;
use warnings;
use XBase;

my $t = XBase->new(shift) or die XBase->errstr;
my @names = $t->field_names;
for my $i (0 .. $t->last_record) {
  my ($deleted, @values) = $t->get_record($i);
  for my $j (0 .. $#names) {
    my $v = $values[$j];
    if (defined $v) { $v =~ s/\r/\\r/g; $v =~ s/\n/\\n/g; } else { $v = '<undef>'; }
    print $i + 1, "|$names[$j]|$v\n";
  }
}
