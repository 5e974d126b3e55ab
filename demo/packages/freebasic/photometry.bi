'' Kalestrin photometry: apparent magnitudes of minor bodies.
#pragma once

Declare Function KalestrinMagnitudeHG(ByVal h As Double, ByVal g As Double, ByVal r As Double, _
    ByVal delta As Double, ByVal phase As Double) As Double
