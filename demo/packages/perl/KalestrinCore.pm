package KalestrinCore;
# Kalestrin calculation core: time scale, orbit and photometry basics.

use strict;
use warnings;
use POSIX qw(floor);

our $VERSION = '0.5.3';

# Julian day of a Gregorian calendar date; the day may carry the fraction of the day.
sub julian_day {
    my ($year, $month, $day) = @_;
    if ($month <= 2) {
        $year -= 1;
        $month += 12;
    }
    my $a = floor($year / 100);
    my $b = 2 - $a + floor($a / 4);
    return floor(365.25 * ($year + 4716)) + floor(30.6001 * ($month + 1)) + $day + $b - 1524.5;
}

# Eccentric anomaly (radians) for a mean anomaly (radians), elliptic orbits.
sub solve_kepler {
    my ($mean_anomaly, $eccentricity) = @_;
    my $e = $mean_anomaly;
    for (1 .. 50) {
        my $delta = ($e - $eccentricity * sin($e) - $mean_anomaly) / (1 - $eccentricity * cos($e));
        $e -= $delta;
        last if abs($delta) < 1e-15;
    }
    return $e;
}

# Apparent magnitude in the H, G system; distances in au, phase angle in radians.
sub magnitude_hg {
    my ($h, $g, $r, $delta, $phase) = @_;
    my $t = sin($phase / 2) / cos($phase / 2);
    my $phi1 = exp(-3.33 * $t**0.63);
    my $phi2 = exp(-1.87 * $t**1.22);
    return $h + 5 * log($r * $delta) / log(10) - 2.5 * log((1 - $g) * $phi1 + $g * $phi2) / log(10);
}

1;
