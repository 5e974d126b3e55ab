<?php
// Kalestrin calculation core: time scale, orbit and photometry basics.

declare(strict_types=1);

namespace Kalestrin;

final class Core
{
    /** Julian day of a Gregorian calendar date; day may carry the fraction of the day. */
    public static function julianDay(int $year, int $month, float $day): float
    {
        if ($month <= 2) {
            $year -= 1;
            $month += 12;
        }
        $a = intdiv($year, 100);
        $b = 2 - $a + intdiv($a, 4);
        return floor(365.25 * ($year + 4716)) + floor(30.6001 * ($month + 1)) + $day + $b - 1524.5;
    }

    /** Eccentric anomaly (radians) for a mean anomaly (radians), elliptic orbits. */
    public static function solveKepler(float $meanAnomaly, float $eccentricity): float
    {
        $e = $meanAnomaly;
        for ($i = 0; $i < 50; $i++) {
            $delta = ($e - $eccentricity * sin($e) - $meanAnomaly) / (1 - $eccentricity * cos($e));
            $e -= $delta;
            if (abs($delta) < 1e-15) {
                break;
            }
        }
        return $e;
    }

    /** Apparent magnitude in the H, G system; distances in au, phase angle in radians. */
    public static function magnitudeHG(float $h, float $g, float $r, float $delta, float $phase): float
    {
        $t = tan($phase / 2);
        $phi1 = exp(-3.33 * $t ** 0.63);
        $phi2 = exp(-1.87 * $t ** 1.22);
        return $h + 5 * log10($r * $delta) - 2.5 * log10((1 - $g) * $phi1 + $g * $phi2);
    }
}
