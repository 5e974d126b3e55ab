// Package core is the Kalestrin calculation core: time scale, orbit and photometry basics.
package core

import "math"

// JulianDay is the Julian day of a Gregorian calendar date; day may carry the fraction of the day.
func JulianDay(year, month int, day float64) float64 {
	if month <= 2 {
		year--
		month += 12
	}
	a := int(math.Floor(float64(year) / 100))
	b := 2 - a + int(math.Floor(float64(a)/4))
	return math.Floor(365.25*float64(year+4716)) + math.Floor(30.6001*float64(month+1)) + day + float64(b) - 1524.5
}

// SolveKepler gives the eccentric anomaly (radians) for a mean anomaly (radians), elliptic orbits.
func SolveKepler(meanAnomaly, eccentricity float64) float64 {
	e := meanAnomaly
	for i := 0; i < 50; i++ {
		delta := (e - eccentricity*math.Sin(e) - meanAnomaly) / (1 - eccentricity*math.Cos(e))
		e -= delta
		if math.Abs(delta) < 1e-15 {
			break
		}
	}
	return e
}

// MagnitudeHG is the apparent magnitude in the H, G system; distances in au, phase angle in radians.
func MagnitudeHG(h, g, r, delta, phase float64) float64 {
	t := math.Tan(phase / 2)
	phi1 := math.Exp(-3.33 * math.Pow(t, 0.63))
	phi2 := math.Exp(-1.87 * math.Pow(t, 1.22))
	return h + 5*math.Log10(r*delta) - 2.5*math.Log10((1-g)*phi1+g*phi2)
}
