#!/usr/bin/perl
# Writes a record database with Palm::PDB, a writer other than pdbwrap (it
# puts two zero bytes after the record list), each file given becoming one
# record:  write_pdb.pl OUT NAME TYPE CREATOR [RECORD_FILE]...
use strict;
use warnings;
use Palm::PDB;
use Palm::Raw;

my ($out, $name, $type, $creator, @files) = @ARGV;
my $pdb = Palm::Raw->new;
$pdb->{name} = $name;
$pdb->{type} = $type;
$pdb->{creator} = $creator;
for my $file (@files) {
  open(my $in, '<:raw', $file) or die "cannot open $file: $!\n";
  local $/;
  my $record = $pdb->append_Record;
  $record->{data} = <$in>;
  close($in) or die "cannot close $file: $!\n";
}
$pdb->Write($out) or die "cannot write $out\n";
