"""Kalestrin lab: Kepler's equation for elliptic orbits."""

import math


def solve_kepler(mean_anomaly: float, eccentricity: float) -> float:
    """Eccentric anomaly (radians) for a mean anomaly (radians)."""
    e = mean_anomaly
    for _ in range(50):
        delta = (e - eccentricity * math.sin(e) - mean_anomaly) / (1.0 - eccentricity * math.cos(e))
        e -= delta
        if abs(delta) < 1e-15:
            break
    return e


if __name__ == "__main__":
    anomaly = solve_kepler(1.0, 0.3)
    print(f"E = {anomaly:.15f}")
