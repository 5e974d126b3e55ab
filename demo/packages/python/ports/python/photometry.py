"""Kalestrin photometry: apparent magnitudes of minor bodies."""

import math


def magnitude_hg(h: float, g: float, r: float, delta: float, phase: float) -> float:
    """Apparent magnitude in the H, G system; distances in au, phase angle in radians."""
    t = math.tan(phase / 2.0)
    phi1 = math.exp(-3.33 * t**0.63)
    phi2 = math.exp(-1.87 * t**1.22)
    return h + 5.0 * math.log10(r * delta) - 2.5 * math.log10((1.0 - g) * phi1 + g * phi2)
