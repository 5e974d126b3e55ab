// Kalestrin calculation core: time scale and orbit basics.
import 'dart:math' as math;

/// Julian day of a Gregorian calendar date; [day] may carry the fraction of the day.
double julianDay(int year, int month, double day) {
  if (month <= 2) {
    year -= 1;
    month += 12;
  }
  final a = (year / 100).floor();
  final b = 2 - a + (a / 4).floor();
  return (365.25 * (year + 4716)).floorToDouble() +
      (30.6001 * (month + 1)).floorToDouble() +
      day +
      b -
      1524.5;
}

/// Eccentric anomaly (radians) for a mean anomaly (radians), elliptic orbits.
double solveKepler(double meanAnomaly, double eccentricity) {
  var e = meanAnomaly;
  for (var i = 0; i < 50; i++) {
    final delta = (e - eccentricity * math.sin(e) - meanAnomaly) /
        (1 - eccentricity * math.cos(e));
    e -= delta;
    if (delta.abs() < 1e-15) break;
  }
  return e;
}
