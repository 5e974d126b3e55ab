// Kalestrin calculation core for the browser and Node.js: time scale, orbit and photometry.

/** Julian day of a Gregorian calendar date; day may carry the fraction of the day. */
export function julianDay(year, month, day) {
  if (month <= 2) {
    year -= 1;
    month += 12;
  }
  const a = Math.floor(year / 100);
  const b = 2 - a + Math.floor(a / 4);
  return Math.floor(365.25 * (year + 4716)) + Math.floor(30.6001 * (month + 1)) + day + b - 1524.5;
}

/** Eccentric anomaly (radians) for a mean anomaly (radians), elliptic orbits. */
export function solveKepler(meanAnomaly, eccentricity) {
  let e = meanAnomaly;
  for (let i = 0; i < 50; i++) {
    const delta = (e - eccentricity * Math.sin(e) - meanAnomaly) / (1 - eccentricity * Math.cos(e));
    e -= delta;
    if (Math.abs(delta) < 1e-15) break;
  }
  return e;
}

/** Apparent magnitude in the H, G system; distances in au, phase angle in radians. */
export function magnitudeHG(h, g, r, delta, phase) {
  const t = Math.tan(phase / 2);
  const phi1 = Math.exp(-3.33 * t ** 0.63);
  const phi2 = Math.exp(-1.87 * t ** 1.22);
  return h + 5 * Math.log10(r * delta) - 2.5 * Math.log10((1 - g) * phi1 + g * phi2);
}
