! Kalestrin calculation core: time scale and orbit basics.
module kalestrin_core
  implicit none
  private
  integer, parameter, public :: dp = kind(1.0d0)
  public :: julian_day, solve_kepler

contains

  ! Julian day of a Gregorian calendar date; day may carry the fraction of the day.
  pure function julian_day(year, month, day) result(jd)
    integer, intent(in) :: year, month
    real(dp), intent(in) :: day
    real(dp) :: jd
    integer :: y, m, a, b
    y = year
    m = month
    if (m <= 2) then
      y = y - 1
      m = m + 12
    end if
    a = floor(y / 100.0_dp)
    b = 2 - a + floor(a / 4.0_dp)
    jd = floor(365.25_dp * (y + 4716)) + floor(30.6001_dp * (m + 1)) + day + b - 1524.5_dp
  end function julian_day

  ! Eccentric anomaly (radians) for a mean anomaly (radians), elliptic orbits.
  pure function solve_kepler(mean_anomaly, eccentricity) result(e)
    real(dp), intent(in) :: mean_anomaly, eccentricity
    real(dp) :: e, delta
    integer :: i
    e = mean_anomaly
    do i = 1, 50
      delta = (e - eccentricity * sin(e) - mean_anomaly) / (1.0_dp - eccentricity * cos(e))
      e = e - delta
      if (abs(delta) < 1.0e-15_dp) exit
    end do
  end function solve_kepler

end module kalestrin_core
