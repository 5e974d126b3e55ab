'' Kalestrin calculation core: time scale and orbit basics.
#pragma once

Declare Function KalestrinJulianDay(ByVal year As Long, ByVal month As Long, ByVal day As Double) As Double
Declare Function KalestrinSolveKepler(ByVal meanAnomaly As Double, ByVal eccentricity As Double) As Double
