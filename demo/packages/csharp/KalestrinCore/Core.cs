// Kalestrin calculation core: time scale, orbit and photometry basics.
using System;

namespace Kalestrin;

public static class Core
{
    /// <summary>Julian day of a Gregorian calendar date; day may carry the fraction of the day.</summary>
    public static double JulianDay(int year, int month, double day)
    {
        if (month <= 2)
        {
            year -= 1;
            month += 12;
        }
        int a = (int)Math.Floor(year / 100.0);
        int b = 2 - a + (int)Math.Floor(a / 4.0);
        return Math.Floor(365.25 * (year + 4716)) + Math.Floor(30.6001 * (month + 1)) + day + b - 1524.5;
    }

    /// <summary>Eccentric anomaly (radians) for a mean anomaly (radians), elliptic orbits.</summary>
    public static double SolveKepler(double meanAnomaly, double eccentricity)
    {
        double e = meanAnomaly;
        for (int i = 0; i < 50; i++)
        {
            double delta = (e - eccentricity * Math.Sin(e) - meanAnomaly) / (1 - eccentricity * Math.Cos(e));
            e -= delta;
            if (Math.Abs(delta) < 1e-15) break;
        }
        return e;
    }

    /// <summary>Apparent magnitude in the H, G system; distances in au, phase angle in radians.</summary>
    public static double MagnitudeHG(double h, double g, double r, double delta, double phase)
    {
        double t = Math.Tan(phase / 2);
        double phi1 = Math.Exp(-3.33 * Math.Pow(t, 0.63));
        double phi2 = Math.Exp(-1.87 * Math.Pow(t, 1.22));
        return h + 5 * Math.Log10(r * delta) - 2.5 * Math.Log10((1 - g) * phi1 + g * phi2);
    }
}
