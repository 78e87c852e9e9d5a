#!/usr/bin/perl
# Prints what Palm::PDB reads from a database: name, type, creator, the
# number of records and each record's length, a line each, then its
# creation, modification and backup dates in UTC on one line.
use strict;
use warnings;
use POSIX qw(strftime);
use Palm::PDB;
use Palm::Raw;

my $pdb = Palm::PDB->new;
$pdb->Load($ARGV[0]) or die "cannot load $ARGV[0]\n";
print "$pdb->{name}\n$pdb->{type}\n$pdb->{creator}\n";
print scalar(@{$pdb->{records}}), "\n";
print length($_->{data}), "\n" for @{$pdb->{records}};
print join(" ", map { strftime("%Y-%m-%dT%H:%M:%S", gmtime($pdb->{$_})) }
                qw(ctime mtime baktime)), "\n";
