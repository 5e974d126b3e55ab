// Kalestrin calculation core: time scale, orbit and photometry basics.
namespace Kalestrin {

    public class Core : Object {

        // Julian day of a Gregorian calendar date; day may carry the fraction of the day.
        public static double julian_day (int year, int month, double day) {
            if (month <= 2) {
                year -= 1;
                month += 12;
            }
            int a = (int) Math.floor (year / 100.0);
            int b = 2 - a + (int) Math.floor (a / 4.0);
            return Math.floor (365.25 * (year + 4716)) + Math.floor (30.6001 * (month + 1)) + day + b - 1524.5;
        }

        // Eccentric anomaly (radians) for a mean anomaly (radians), elliptic orbits.
        public static double solve_kepler (double mean_anomaly, double eccentricity) {
            double e = mean_anomaly;
            for (int i = 0; i < 50; i++) {
                double delta = (e - eccentricity * Math.sin (e) - mean_anomaly) / (1 - eccentricity * Math.cos (e));
                e -= delta;
                if (Math.fabs (delta) < 1e-15) {
                    break;
                }
            }
            return e;
        }

        // Apparent magnitude in the H, G system; distances in au, phase angle in radians.
        public static double magnitude_hg (double h, double g, double r, double delta, double phase) {
            double t = Math.tan (phase / 2);
            double phi1 = Math.exp (-3.33 * Math.pow (t, 0.63));
            double phi2 = Math.exp (-1.87 * Math.pow (t, 1.22));
            return h + 5 * Math.log10 (r * delta) - 2.5 * Math.log10 ((1 - g) * phi1 + g * phi2);
        }
    }
}
