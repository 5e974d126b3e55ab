# frozen_string_literal: true

# Kalestrin calculation core: time scale, orbit and photometry basics.
module KalestrinCore
  module_function

  # Julian day of a Gregorian calendar date; day may carry the fraction of the day.
  def julian_day(year, month, day)
    if month <= 2
      year -= 1
      month += 12
    end
    a = year.div(100)
    b = 2 - a + a.div(4)
    (365.25 * (year + 4716)).floor + (30.6001 * (month + 1)).floor + day + b - 1524.5
  end

  # Eccentric anomaly (radians) for a mean anomaly (radians), elliptic orbits.
  def solve_kepler(mean_anomaly, eccentricity)
    e = mean_anomaly.to_f
    50.times do
      delta = (e - eccentricity * Math.sin(e) - mean_anomaly) / (1 - eccentricity * Math.cos(e))
      e -= delta
      break if delta.abs < 1e-15
    end
    e
  end

  # Apparent magnitude in the H, G system; distances in au, phase angle in radians.
  def magnitude_hg(h, g, r, delta, phase)
    t = Math.tan(phase / 2.0)
    phi1 = Math.exp(-3.33 * t**0.63)
    phi2 = Math.exp(-1.87 * t**1.22)
    h + 5 * Math.log10(r * delta) - 2.5 * Math.log10((1 - g) * phi1 + g * phi2)
  end
end
