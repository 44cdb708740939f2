"""Orientation error figures as BROAD defines them, and the compass's angles of
a reference attitude.

Quaternions are arrays (..., 4) in the order w, x, y, z (Hamilton product);
an attitude rotates sensor coordinates into the east-north-up earth frame,
which is the daemon's world frame (x east, y magnetic north, z up) too.
"""

import numpy as np

REPORT_WORDS = 17
REPORT_QUAT_WORDS = slice(12, 15)  # attitude x, y, z; w is not sent (taken >= 0)
REPORT_ANGLE_WORDS = slice(3, 6)  # azimuth, pitch, roll in thousandths of a degree
REPORT_FIELD_WORDS = slice(0, 3)  # offset-corrected field, thousandths of a uT
REPORT_ACCURACY_WORD = 15
REPORT_QUAT_SCALE = 1e-8  # words per unit: 100000000
REPORT_MILLI = 1e-3
FIELD_WORDS_PER_COUNT = 100.0  # (counts / 10) * 1000


def quat_multiply(a, b):
    aw, ax, ay, az = np.moveaxis(np.asarray(a, dtype=np.float64), -1, 0)
    bw, bx, by, bz = np.moveaxis(np.asarray(b, dtype=np.float64), -1, 0)
    return np.stack([aw * bw - ax * bx - ay * by - az * bz,
                     aw * bx + ax * bw + ay * bz - az * by,
                     aw * by - ax * bz + ay * bw + az * bx,
                     aw * bz + ax * by - ay * bx + az * bw], axis=-1)


def quat_conjugate(q):
    q = np.asarray(q, dtype=np.float64)
    return q * np.array([1.0, -1.0, -1.0, -1.0])


def report_quaternions(words):
    """Attitudes of report words (K x 17): x, y, z from words 12-14, w = sqrt(1 - x^2-y^2-z^2)."""
    xyz = np.asarray(words, dtype=np.float64)[:, REPORT_QUAT_WORDS] * REPORT_QUAT_SCALE
    w = np.sqrt(np.clip(1.0 - np.sum(xyz * xyz, axis=1), 0.0, None))
    return np.column_stack([w, xyz])


def error_angles_deg(q_est, q_ref):
    """(total, heading, inclination) in degrees of q_err = q_est * conj(q_ref).

    total = 2 acos(|w|), heading = 2 atan(|z / w|), inclination = 2 acos(sqrt(w^2 + z^2)).
    NaN where the reference is NaN.
    """
    e = quat_multiply(q_est, quat_conjugate(q_ref))
    norm = np.linalg.norm(e, axis=-1, keepdims=True)
    with np.errstate(invalid="ignore", divide="ignore"):
        e = e / norm
    w = e[..., 0]
    z = e[..., 3]
    total = 2.0 * np.arccos(np.clip(np.abs(w), 0.0, 1.0))
    # atan(|z / w|) with w = 0 is a half turn of heading.
    heading = 2.0 * np.arctan2(np.abs(z), np.abs(w))
    inclination = 2.0 * np.arccos(np.clip(np.sqrt(w * w + z * z), 0.0, 1.0))
    return np.degrees(total), np.degrees(heading), np.degrees(inclination)


def rmse(errors, mask):
    """Root mean square over the cycles where mask is set and the error is not NaN."""
    errors = np.asarray(errors, dtype=np.float64)
    use = np.asarray(mask, dtype=bool) & np.isfinite(errors)
    if not use.any():
        return float("nan")
    return float(np.sqrt(np.mean(errors[use] ** 2)))


def rotate_to_sensor(q, v_world):
    """World vector v in sensor coordinates: conj(q) * (0, v) * q."""
    v = np.broadcast_to(np.asarray(v_world, dtype=np.float64), q.shape[:-1] + (3,))
    p = np.concatenate([np.zeros(q.shape[:-1] + (1,)), v], axis=-1)
    return quat_multiply(quat_conjugate(q), quat_multiply(p, q))[..., 1:]


def compass_angles_deg(q_ref):
    """Azimuth, pitch and roll of an attitude as the compass reports them.

    The compass's own formulas applied to the ideal accelerometer (the up
    direction in sensor axes) and the ideal horizontal field (north in sensor
    axes): azimuth is the bearing of +y clockwise from north, pitch is negative with the +y end raised and runs to
    +-180 face down, roll is positive with the +x end raised, within +-90. The
    compass holds its heading while the device lies nearly flat face down; the
    truth's azimuth is not held.
    """
    q = np.asarray(q_ref, dtype=np.float64)
    g = rotate_to_sensor(q, [0.0, 0.0, 1.0])
    m = rotate_to_sensor(q, [0.0, 1.0, 0.0])
    # Exactly flat, the horizontal direction the heading is measured from does
    # not exist; the compass, which counts a zero component as one count, then
    # measures it from (1, 1) counts of 1024 per g.
    flat = (g[..., 0] == 0.0) & (g[..., 1] == 0.0)
    tilt = g
    g = g.copy()
    g[flat, 0] = 1.0 / 1024.0
    g[flat, 1] = 1.0 / 1024.0
    gx, gy, gz = g[..., 0], g[..., 1], g[..., 2]
    # Heading: the field's horizontal part against the horizontal part of the
    # sensor's (gx, gy, 0) direction, then turned by atan2(gy, gx).
    gg = gx * gx + gy * gy + gz * gz
    k1 = -(gx * m[..., 0] + gy * m[..., 1] + gz * m[..., 2]) / gg
    h = m + k1[..., None] * g
    k2 = -(gx * gx + gy * gy) / gg
    e = np.stack([k2 * gx + gx, k2 * gy + gy, k2 * gz], axis=-1)
    with np.errstate(invalid="ignore", divide="ignore"):
        c = np.sum(h * e, axis=-1) / (np.linalg.norm(h, axis=-1) * np.linalg.norm(e, axis=-1))
    yaw = np.degrees(np.arccos(np.clip(c, -1.0, 1.0)))
    det = -h[..., 0] * gy * e[..., 2] + h[..., 1] * gx * e[..., 2] + (e[..., 0] * gy -
                                                                       gx * e[..., 1]) * h[..., 2]
    yaw = np.where(det > 0, 360.0 - yaw, yaw)
    yaw = 360.0 - yaw
    turn = np.mod(np.degrees(np.arctan2(gx, gy)) + 180.0 + 180.0, 360.0)
    yaw = np.mod(turn + yaw, 360.0)
    yaw = np.where(gz < 0, np.mod(yaw + 180.0, 360.0), yaw)
    azimuth = 360.0 - yaw
    gx, gy, gz = tilt[..., 0], tilt[..., 1], tilt[..., 2]
    pitch_atan = np.degrees(np.arctan2(np.sqrt(gz * gz + gx * gx), gy)) + 180.0
    pitch = np.where(gz > 0, pitch_atan - 270.0,
                     np.where(gy > 0, 90.0 - pitch_atan, 450.0 - pitch_atan))
    roll = -(np.degrees(np.arctan2(np.sqrt(gz * gz + gy * gy), gx)) + 180.0 - 270.0)
    return azimuth, pitch, roll


def angle_difference_deg(a, b):
    """a - b wrapped into [-180, 180)."""
    return np.mod(np.asarray(a) - np.asarray(b) + 180.0, 360.0) - 180.0
