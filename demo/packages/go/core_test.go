package core

import (
	"math"
	"testing"
)

func TestJulianDayOfJ2000(t *testing.T) {
	if got := JulianDay(2000, 1, 1.5); got != 2451545.0 {
		t.Fatalf("JulianDay(2000, 1, 1.5) = %v, want 2451545", got)
	}
}

func TestSolveKeplerSatisfiesEquation(t *testing.T) {
	e := SolveKepler(1.0, 0.3)
	if residual := e - 0.3*math.Sin(e) - 1.0; math.Abs(residual) > 1e-12 {
		t.Fatalf("residual %v", residual)
	}
}
