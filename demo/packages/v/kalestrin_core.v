// Kalestrin calculation core: time scale, orbit and photometry basics.
module main

import math

// julian_day is the Julian day of a Gregorian calendar date; day may carry the fraction of the day.
pub fn julian_day(year int, month int, day f64) f64 {
	mut y := year
	mut m := month
	if m <= 2 {
		y -= 1
		m += 12
	}
	a := int(math.floor(f64(y) / 100.0))
	b := 2 - a + int(math.floor(f64(a) / 4.0))
	return math.floor(365.25 * f64(y + 4716)) + math.floor(30.6001 * f64(m + 1)) + day + f64(b) - 1524.5
}

// solve_kepler gives the eccentric anomaly (radians) for a mean anomaly (radians), elliptic orbits.
pub fn solve_kepler(mean_anomaly f64, eccentricity f64) f64 {
	mut e := mean_anomaly
	for _ in 0 .. 50 {
		delta := (e - eccentricity * math.sin(e) - mean_anomaly) / (1.0 - eccentricity * math.cos(e))
		e -= delta
		if math.abs(delta) < 1e-15 {
			break
		}
	}
	return e
}

// magnitude_hg is the apparent magnitude in the H, G system; distances in au, phase angle in radians.
pub fn magnitude_hg(h f64, g f64, r f64, delta f64, phase f64) f64 {
	t := math.tan(phase / 2.0)
	phi1 := math.exp(-3.33 * math.pow(t, 0.63))
	phi2 := math.exp(-1.87 * math.pow(t, 1.22))
	return h + 5.0 * math.log10(r * delta) - 2.5 * math.log10((1.0 - g) * phi1 + g * phi2)
}

fn main() {
	println(julian_day(2000, 1, 1.5))
}
