## Kalestrin calculation core: time scale, orbit and photometry basics.

import std/math

proc julianDay*(year, month: int; day: float): float =
  ## Julian day of a Gregorian calendar date; `day` may carry the fraction of the day.
  var y = year
  var m = month
  if m <= 2:
    y -= 1
    m += 12
  let a = floorDiv(y, 100)
  let b = 2 - a + floorDiv(a, 4)
  result = floor(365.25 * float(y + 4716)) + floor(30.6001 * float(m + 1)) + day + float(b) - 1524.5

proc solveKepler*(meanAnomaly, eccentricity: float): float =
  ## Eccentric anomaly (radians) for a mean anomaly (radians), elliptic orbits.
  result = meanAnomaly
  for _ in 1 .. 50:
    let delta = (result - eccentricity * sin(result) - meanAnomaly) / (1.0 - eccentricity * cos(result))
    result -= delta
    if abs(delta) < 1e-15:
      break

proc magnitudeHG*(h, g, r, delta, phase: float): float =
  ## Apparent magnitude in the H, G system; distances in au, phase angle in radians.
  let t = tan(phase / 2.0)
  let phi1 = exp(-3.33 * pow(t, 0.63))
  let phi2 = exp(-1.87 * pow(t, 1.22))
  result = h + 5.0 * log10(r * delta) - 2.5 * log10((1.0 - g) * phi1 + g * phi2)
