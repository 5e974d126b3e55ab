defmodule Kalestrin.Core do
  @moduledoc "Kalestrin calculation core: time scale, orbit and photometry basics."

  @doc "Julian day of a Gregorian calendar date; `day` may carry the fraction of the day."
  def julian_day(year, month, day) when month <= 2, do: julian_day_shifted(year - 1, month + 12, day)
  def julian_day(year, month, day), do: julian_day_shifted(year, month, day)

  defp julian_day_shifted(year, month, day) do
    a = Integer.floor_div(year, 100)
    b = 2 - a + Integer.floor_div(a, 4)
    Float.floor(365.25 * (year + 4716)) + Float.floor(30.6001 * (month + 1)) + day + b - 1524.5
  end

  @doc "Eccentric anomaly (radians) for a mean anomaly (radians), elliptic orbits."
  def solve_kepler(mean_anomaly, eccentricity), do: iterate(mean_anomaly * 1.0, mean_anomaly, eccentricity, 50)

  defp iterate(e, _mean_anomaly, _eccentricity, 0), do: e

  defp iterate(e, mean_anomaly, eccentricity, left) do
    delta = (e - eccentricity * :math.sin(e) - mean_anomaly) / (1 - eccentricity * :math.cos(e))
    next = e - delta
    if abs(delta) < 1.0e-15, do: next, else: iterate(next, mean_anomaly, eccentricity, left - 1)
  end

  @doc "Apparent magnitude in the H, G system; distances in au, phase angle in radians."
  def magnitude_hg(h, g, r, delta, phase) do
    t = :math.tan(phase / 2)
    phi1 = :math.exp(-3.33 * :math.pow(t, 0.63))
    phi2 = :math.exp(-1.87 * :math.pow(t, 1.22))
    h + 5 * :math.log10(r * delta) - 2.5 * :math.log10((1 - g) * phi1 + g * phi2)
  end
end
