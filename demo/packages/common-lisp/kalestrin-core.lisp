;;;; Kalestrin calculation core: time scale and orbit basics.

(defpackage :kalestrin-core
  (:use :common-lisp)
  (:export #:julian-day #:solve-kepler))

(in-package :kalestrin-core)

(defun julian-day (year month day)
  "Julian day of a Gregorian calendar date; DAY may carry the fraction of the day."
  (when (<= month 2)
    (decf year)
    (incf month 12))
  (let* ((a (floor year 100))
         (b (+ (- 2 a) (floor a 4))))
    (+ (floor (* 365.25d0 (+ year 4716)))
       (floor (* 30.6001d0 (+ month 1)))
       day b -1524.5d0)))

(defun solve-kepler (mean-anomaly eccentricity)
  "Eccentric anomaly (radians) for a mean anomaly (radians), elliptic orbits."
  (let ((e (float mean-anomaly 1d0)))
    (loop repeat 50
          do (let ((delta (/ (- e (* eccentricity (sin e)) mean-anomaly)
                             (- 1 (* eccentricity (cos e))))))
               (decf e delta)
               (when (< (abs delta) 1d-15) (return))))
    e))
