// Kalestrin photometry: apparent magnitudes of minor bodies.
import 'dart:math' as math;

double _log10(double x) => math.log(x) / math.ln10;

/// Apparent magnitude in the H, G system; distances in au, phase angle in radians.
double magnitudeHG(double h, double g, double r, double delta, double phase) {
  final t = math.tan(phase / 2);
  final phi1 = math.exp(-3.33 * math.pow(t, 0.63));
  final phi2 = math.exp(-1.87 * math.pow(t, 1.22));
  return h + 5 * _log10(r * delta) - 2.5 * _log10((1 - g) * phi1 + g * phi2);
}
