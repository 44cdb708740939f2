"""The magnetic disturbance indicator: where the field the magnetometer measured
is not the earth's undisturbed field.

The measured field (uT, sensor axes) is turned into the earth frame with the
optical reference attitude. Undisturbed, it is the same vector whatever the
device's attitude; the recording's undisturbed field is taken as the median of
those earth-frame vectors (component-wise, over the cycles with a reference),
which holds as long as the disturbance lasts less than half the recording. Per
cycle the indicator gives

- the angle, in degrees, between the earth-frame field and that direction
  (what turns the compass's heading), and
- the field strength relative to its median over the recording, in percent
  (a magnet close by changes it even where the reference is missing).

A cycle counts as disturbed where the angle exceeds ANGLE_LIMIT_DEG or the
strength is more than STRENGTH_LIMIT_PERCENT off its median. The limits sit
above what an undisturbed fast rotation shows: the reference lags the IMU by a
few milliseconds, so at several hundred deg/s the turned field wobbles by up to
about 25 degrees, and a hand-held magnetometer's strength by about 10 %.
"""

import numpy as np

import metrics

ANGLE_LIMIT_DEG = 30.0
STRENGTH_LIMIT_PERCENT = 15.0

# What a disturbed cycle is, for legends and tables: "where the ..." reads on.
DESCRIPTION = ("measured field's direction in the earth frame (turned with the optical "
               "reference) is more than %.0f deg from the recording's median direction, or its "
               "strength more than %.0f %% off its median" % (ANGLE_LIMIT_DEG,
                                                              STRENGTH_LIMIT_PERCENT))


class Indicator:
    """Per cycle: angle_deg (NaN where the reference is missing), strength_percent
    (signed, relative to the median), disturbed (bool); and the undisturbed
    earth-frame field (uT, east north up), None without a reference."""

    def __init__(self, angle_deg, strength_percent, disturbed, earth_field):
        self.angle_deg = angle_deg
        self.strength_percent = strength_percent
        self.disturbed = disturbed
        self.earth_field = earth_field


def indicator(field_ut, quat):
    """The indicator of a field (K x 3, uT, sensor axes) under reference
    attitudes (K x 4, sensor to earth, NaN rows where missing)."""
    field = np.asarray(field_ut, dtype=np.float64)
    strength = np.linalg.norm(field, axis=1)
    median = np.median(strength)
    with np.errstate(invalid="ignore", divide="ignore"):
        strength_percent = 100.0 * (strength / median - 1.0) if median > 0 else \
            np.full(len(strength), np.nan)
    # v_earth = q v q*: rotate_to_sensor turns by conj(q), so give it conj(q).
    earth = metrics.rotate_to_sensor(metrics.quat_conjugate(quat), field)
    known = np.isfinite(earth).all(axis=1) & (strength > 0)
    angle = np.full(len(field), np.nan)
    earth_field = None
    if known.any():
        earth_field = np.median(earth[known], axis=0)
        direction = earth_field / np.linalg.norm(earth_field)
        cosine = np.sum(earth[known] * direction, axis=1) / strength[known]
        angle[known] = np.degrees(np.arccos(np.clip(cosine, -1.0, 1.0)))
    with np.errstate(invalid="ignore"):
        disturbed = (angle > ANGLE_LIMIT_DEG) | (np.abs(strength_percent) > STRENGTH_LIMIT_PERCENT)
    return Indicator(angle, strength_percent, disturbed, earth_field)
