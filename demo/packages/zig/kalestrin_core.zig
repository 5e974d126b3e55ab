//! Kalestrin calculation core: time scale and orbit basics.
const std = @import("std");

/// Julian day of a Gregorian calendar date; `day` may carry the fraction of the day.
pub fn julianDay(year: i32, month: i32, day: f64) f64 {
    var y = year;
    var m = month;
    if (m <= 2) {
        y -= 1;
        m += 12;
    }
    const a = @divFloor(y, 100);
    const b = 2 - a + @divFloor(a, 4);
    const yf: f64 = @floatFromInt(y + 4716);
    const mf: f64 = @floatFromInt(m + 1);
    const bf: f64 = @floatFromInt(b);
    return @floor(365.25 * yf) + @floor(30.6001 * mf) + day + bf - 1524.5;
}

/// Eccentric anomaly (radians) for a mean anomaly (radians), elliptic orbits.
pub fn solveKepler(mean_anomaly: f64, eccentricity: f64) f64 {
    var e = mean_anomaly;
    var i: u32 = 0;
    while (i < 50) : (i += 1) {
        const delta = (e - eccentricity * @sin(e) - mean_anomaly) / (1.0 - eccentricity * @cos(e));
        e -= delta;
        if (@abs(delta) < 1e-15) break;
    }
    return e;
}

test "J2000" {
    try std.testing.expect(julianDay(2000, 1, 1.5) == 2451545.0);
}

test "Kepler equation holds" {
    const e = solveKepler(1.0, 0.3);
    try std.testing.expect(@abs(e - 0.3 * @sin(e) - 1.0) < 1e-12);
}
