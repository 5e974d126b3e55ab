"""Kalestrin developer kit: entry points of the calculation core."""

from core_models import OrbitElements

RELEASE = "0.5.3"


def describe(elements: OrbitElements) -> str:
    """One-line description of an orbit for logs and reports."""
    return f"a={elements.semi_major_axis_au:.6f} au e={elements.eccentricity:.6f}"
