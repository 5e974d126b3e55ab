# Kalestrin calculation core: time scale, orbit and photometry basics.
module KalestrinCore

export julian_day, solve_kepler, magnitude_hg

"""Julian day of a Gregorian calendar date; `day` may carry the fraction of the day."""
function julian_day(year::Integer, month::Integer, day::Real)
    y, m = month <= 2 ? (year - 1, month + 12) : (year, month)
    a = fld(y, 100)
    b = 2 - a + fld(a, 4)
    return floor(365.25 * (y + 4716)) + floor(30.6001 * (m + 1)) + day + b - 1524.5
end

"""Eccentric anomaly (radians) for a mean anomaly (radians), elliptic orbits."""
function solve_kepler(mean_anomaly::Real, eccentricity::Real)
    e = float(mean_anomaly)
    for _ in 1:50
        delta = (e - eccentricity * sin(e) - mean_anomaly) / (1 - eccentricity * cos(e))
        e -= delta
        abs(delta) < 1e-15 && break
    end
    return e
end

"""Apparent magnitude in the H, G system; distances in au, phase angle in radians."""
function magnitude_hg(h, g, r, delta, phase)
    t = tan(phase / 2)
    phi1 = exp(-3.33 * t^0.63)
    phi2 = exp(-1.87 * t^1.22)
    return h + 5 * log10(r * delta) - 2.5 * log10((1 - g) * phi1 + g * phi2)
end

end # module
