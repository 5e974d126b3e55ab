// Kalestrin photometry: apparent magnitudes of minor bodies.
public final class Photometry {
    private Photometry() {}

    /** Apparent magnitude in the H, G system; distances in au, phase angle in radians. */
    public static double magnitudeHG(double h, double g, double r, double delta, double phase) {
        double t = Math.tan(phase / 2);
        double phi1 = Math.exp(-3.33 * Math.pow(t, 0.63));
        double phi2 = Math.exp(-1.87 * Math.pow(t, 1.22));
        return h + 5 * Math.log10(r * delta) - 2.5 * Math.log10((1 - g) * phi1 + g * phi2);
    }
}
