// Compiled by the package self-test: checks the core against known values.
import 'dart:io';
import 'dart:math' as math;

import 'kalestrin_core.dart';
import 'photometry.dart';

void main() {
  final jd = julianDay(2000, 1, 1.5);
  final e = solveKepler(1.0, 0.3);
  final magnitude = magnitudeHG(3.34, 0.12, 2.77, 1.8, 0.0);
  if (jd != 2451545.0 || (e - 0.3 * math.sin(e) - 1.0).abs() > 1e-12 || magnitude.isNaN) {
    stderr.writeln('Kalestrin self-test failed');
    exit(1);
  }
  print('JD $jd, E $e, V $magnitude');
}
