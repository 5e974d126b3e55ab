;;;; Kalestrin photometry: apparent magnitudes of minor bodies.

(defpackage :kalestrin-photometry
  (:use :common-lisp)
  (:export #:magnitude-hg))

(in-package :kalestrin-photometry)

(defun magnitude-hg (h g r delta phase)
  "Apparent magnitude in the H, G system; distances in au, phase angle in radians."
  (let* ((tan-half (tan (/ phase 2)))
         (phi1 (exp (* -3.33d0 (expt tan-half 0.63d0))))
         (phi2 (exp (* -1.87d0 (expt tan-half 1.22d0)))))
    (- (+ h (* 5 (log (* r delta) 10)))
       (* 2.5d0 (log (+ (* (- 1 g) phi1) (* g phi2)) 10)))))
