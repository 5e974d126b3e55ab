' Kalestrin calculation core: time scale, orbit and photometry basics.
Imports System

Public Module Core

    ''' <summary>Julian day of a Gregorian calendar date; day may carry the fraction of the day.</summary>
    Public Function JulianDay(year As Integer, month As Integer, day As Double) As Double
        If month <= 2 Then
            year -= 1
            month += 12
        End If
        Dim a As Integer = CInt(Math.Floor(year / 100.0))
        Dim b As Integer = 2 - a + CInt(Math.Floor(a / 4.0))
        Return Math.Floor(365.25 * (year + 4716)) + Math.Floor(30.6001 * (month + 1)) + day + b - 1524.5
    End Function

    ''' <summary>Eccentric anomaly (radians) for a mean anomaly (radians), elliptic orbits.</summary>
    Public Function SolveKepler(meanAnomaly As Double, eccentricity As Double) As Double
        Dim e As Double = meanAnomaly
        For i As Integer = 1 To 50
            Dim delta As Double = (e - eccentricity * Math.Sin(e) - meanAnomaly) / (1 - eccentricity * Math.Cos(e))
            e -= delta
            If Math.Abs(delta) < 1.0E-15 Then Exit For
        Next
        Return e
    End Function

    ''' <summary>Apparent magnitude in the H, G system; distances in au, phase angle in radians.</summary>
    Public Function MagnitudeHG(h As Double, g As Double, r As Double, delta As Double, phase As Double) As Double
        Dim t As Double = Math.Tan(phase / 2)
        Dim phi1 As Double = Math.Exp(-3.33 * Math.Pow(t, 0.63))
        Dim phi2 As Double = Math.Exp(-1.87 * Math.Pow(t, 1.22))
        Return h + 5 * Math.Log10(r * delta) - 2.5 * Math.Log10((1 - g) * phi1 + g * phi2)
    End Function

End Module
