// Kalestrin calculation core: time scale and orbit basics.
public final class KalestrinCore {
    private KalestrinCore() {}

    /** Julian day of a Gregorian calendar date; day may carry the fraction of the day. */
    public static double julianDay(int year, int month, double day) {
        if (month <= 2) {
            year -= 1;
            month += 12;
        }
        int a = Math.floorDiv(year, 100);
        int b = 2 - a + Math.floorDiv(a, 4);
        return Math.floor(365.25 * (year + 4716)) + Math.floor(30.6001 * (month + 1)) + day + b - 1524.5;
    }

    /** Eccentric anomaly (radians) for a mean anomaly (radians), elliptic orbits. */
    public static double solveKepler(double meanAnomaly, double eccentricity) {
        double e = meanAnomaly;
        for (int i = 0; i < 50; i++) {
            double delta = (e - eccentricity * Math.sin(e) - meanAnomaly) / (1 - eccentricity * Math.cos(e));
            e -= delta;
            if (Math.abs(delta) < 1e-15) {
                break;
            }
        }
        return e;
    }
}
