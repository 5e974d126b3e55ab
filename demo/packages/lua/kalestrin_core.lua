-- Kalestrin calculation core: time scale, orbit and photometry basics.
local core = {}

--- Julian day of a Gregorian calendar date; day may carry the fraction of the day.
function core.julian_day(year, month, day)
  if month <= 2 then
    year = year - 1
    month = month + 12
  end
  local a = math.floor(year / 100)
  local b = 2 - a + math.floor(a / 4)
  return math.floor(365.25 * (year + 4716)) + math.floor(30.6001 * (month + 1)) + day + b - 1524.5
end

--- Eccentric anomaly (radians) for a mean anomaly (radians), elliptic orbits.
function core.solve_kepler(mean_anomaly, eccentricity)
  local e = mean_anomaly
  for _ = 1, 50 do
    local delta = (e - eccentricity * math.sin(e) - mean_anomaly) / (1 - eccentricity * math.cos(e))
    e = e - delta
    if math.abs(delta) < 1e-15 then break end
  end
  return e
end

--- Apparent magnitude in the H, G system; distances in au, phase angle in radians.
function core.magnitude_hg(h, g, r, delta, phase)
  local t = math.tan(phase / 2)
  local phi1 = math.exp(-3.33 * t ^ 0.63)
  local phi2 = math.exp(-1.87 * t ^ 1.22)
  return h + 5 * math.log(r * delta, 10) - 2.5 * math.log((1 - g) * phi1 + g * phi2, 10)
end

return core
