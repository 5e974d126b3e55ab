'' Kalestrin calculation core: time scale and orbit basics.
#include once "kalestrin_core.bi"

'' Julian day of a Gregorian calendar date; day may carry the fraction of the day.
Function KalestrinJulianDay(ByVal year As Long, ByVal month As Long, ByVal day As Double) As Double
    Dim As Long y = year, m = month
    If m <= 2 Then
        y -= 1
        m += 12
    End If
    Dim As Long a = y \ 100
    Dim As Long b = 2 - a + a \ 4
    Return Int(365.25 * (y + 4716)) + Int(30.6001 * (m + 1)) + day + b - 1524.5
End Function

'' Eccentric anomaly (radians) for a mean anomaly (radians), elliptic orbits.
Function KalestrinSolveKepler(ByVal meanAnomaly As Double, ByVal eccentricity As Double) As Double
    Dim As Double e = meanAnomaly
    For i As Integer = 1 To 50
        Dim As Double delta = (e - eccentricity * Sin(e) - meanAnomaly) / (1 - eccentricity * Cos(e))
        e -= delta
        If Abs(delta) < 1e-15 Then Exit For
    Next
    Return e
End Function
