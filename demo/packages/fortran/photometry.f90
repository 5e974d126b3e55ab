! Kalestrin photometry: apparent magnitudes of minor bodies.
module photometry
  use kalestrin_core, only: dp
  implicit none
  private
  public :: magnitude_hg

contains

  ! Apparent magnitude in the H, G system; distances in au, phase angle in radians.
  pure function magnitude_hg(h, g, r, delta, phase) result(magnitude)
    real(dp), intent(in) :: h, g, r, delta, phase
    real(dp) :: magnitude, t, phi1, phi2
    t = tan(phase / 2.0_dp)
    phi1 = exp(-3.33_dp * t**0.63_dp)
    phi2 = exp(-1.87_dp * t**1.22_dp)
    magnitude = h + 5.0_dp * log10(r * delta) - 2.5_dp * log10((1.0_dp - g) * phi1 + g * phi2)
  end function magnitude_hg

end module photometry
