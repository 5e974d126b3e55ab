"""Kalestrin application: position in the orbital plane for elliptic orbits."""

import math


def orbital_plane_position(semi_major_axis: float, eccentricity: float, eccentric_anomaly: float):
    """Coordinates (x, y) in the orbital plane, x towards perihelion, in the unit of the axis."""
    x = semi_major_axis * (math.cos(eccentric_anomaly) - eccentricity)
    y = semi_major_axis * math.sqrt(1.0 - eccentricity * eccentricity) * math.sin(eccentric_anomaly)
    return x, y
