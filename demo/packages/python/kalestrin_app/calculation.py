"""Kalestrin application: calendar and time scale."""

import math


def julian_day(year: int, month: int, day: float) -> float:
    """Julian day of a Gregorian calendar date; day may carry the fraction of the day."""
    if month <= 2:
        year -= 1
        month += 12
    a = year // 100
    b = 2 - a + a // 4
    return math.floor(365.25 * (year + 4716)) + math.floor(30.6001 * (month + 1)) + day + b - 1524.5
