//! Kalestrin calculation core: time scale, orbit and photometry basics.

/// Julian day of a Gregorian calendar date; `day` may carry the fraction of the day.
pub fn julian_day(year: i32, month: u32, day: f64) -> f64 {
    let (y, m) = if month <= 2 { (year - 1, month + 12) } else { (year, month) };
    let a = y.div_euclid(100);
    let b = 2 - a + a.div_euclid(4);
    (365.25 * f64::from(y + 4716)).floor() + (30.6001 * f64::from(m + 1)).floor() + day + f64::from(b) - 1524.5
}

/// Eccentric anomaly (radians) for a mean anomaly (radians), elliptic orbits.
pub fn solve_kepler(mean_anomaly: f64, eccentricity: f64) -> f64 {
    let mut e = mean_anomaly;
    for _ in 0..50 {
        let delta = (e - eccentricity * e.sin() - mean_anomaly) / (1.0 - eccentricity * e.cos());
        e -= delta;
        if delta.abs() < 1e-15 {
            break;
        }
    }
    e
}

/// Apparent magnitude in the H, G system; distances in au, phase angle in radians.
pub fn magnitude_hg(h: f64, g: f64, r: f64, delta: f64, phase: f64) -> f64 {
    let t = (phase / 2.0).tan();
    let phi1 = (-3.33 * t.powf(0.63)).exp();
    let phi2 = (-1.87 * t.powf(1.22)).exp();
    h + 5.0 * (r * delta).log10() - 2.5 * ((1.0 - g) * phi1 + g * phi2).log10()
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn j2000() {
        assert_eq!(julian_day(2000, 1, 1.5), 2451545.0);
    }

    #[test]
    fn kepler_satisfies_equation() {
        let e = solve_kepler(1.0, 0.3);
        assert!((e - 0.3 * e.sin() - 1.0).abs() < 1e-12);
    }
}
