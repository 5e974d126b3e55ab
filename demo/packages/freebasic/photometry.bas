'' Kalestrin photometry: apparent magnitudes of minor bodies.
#include once "photometry.bi"

'' Apparent magnitude in the H, G system; distances in au, phase angle in radians.
Function KalestrinMagnitudeHG(ByVal h As Double, ByVal g As Double, ByVal r As Double, _
    ByVal delta As Double, ByVal phase As Double) As Double
    Dim As Double t = Tan(phase / 2)
    Dim As Double phi1 = Exp(-3.33 * t ^ 0.63)
    Dim As Double phi2 = Exp(-1.87 * t ^ 1.22)
    Return h + 5 * Log(r * delta) / Log(10) - 2.5 * Log((1 - g) * phi1 + g * phi2) / Log(10)
End Function
