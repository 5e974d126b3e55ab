"""Kalestrin developer kit: records shared by the calculation core."""

from dataclasses import dataclass


@dataclass(frozen=True)
class OrbitElements:
    """Osculating elements; angles in radians."""

    semi_major_axis_au: float
    eccentricity: float
    inclination: float
    ascending_node: float
    argument_of_perihelion: float
    mean_anomaly: float
    epoch_jd: float

    def is_elliptic(self) -> bool:
        return 0.0 <= self.eccentricity < 1.0
