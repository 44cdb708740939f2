"""The crash-state check's host side, where no boot is needed: the reader and
replayer of dm-log-writes logs (what it refuses, what a replay writes), the
crash states a log yields with the acknowledgements each is judged by, and
the judge of one state's files."""

import os
import struct
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.dont_write_bytecode = True  # nothing written into the checkout
from vmlib import crash_states, log_writes  # noqa: E402
from vmlib.failure import Failure  # noqa: E402

SECTOR = 512
DEVICE_BYTES = 64 * SECTOR


def log_bytes(entries, sector_size=SECTOR, magic=log_writes.MAGIC, count=None):
    """A log in the target's layout from (sector, flags, data or mark text)."""
    body = b""
    for sector, flags, payload in entries:
        if flags & log_writes.MARK:
            text = payload.encode()
            head = struct.pack("<QQQQ", 0, 0, flags, len(text)) + text
            body += head.ljust(sector_size, b"\0")
        else:
            n = len(payload) // sector_size
            body += struct.pack("<QQQQ", sector, n, flags, 0).ljust(sector_size, b"\0")
            if not flags & log_writes.DISCARD:
                body += payload
    n = len(entries) if count is None else count
    return struct.pack("<QQQI", magic, 1, n, sector_size).ljust(sector_size, b"\0") + body


def write(sector, byte, flags=0, sectors=1):
    return (sector, flags, bytes([byte]) * (SECTOR * sectors))


def mark(text):
    return (0, log_writes.MARK, text)


END = mark(log_writes.END_MARK)


class LogReplay(unittest.TestCase):
    def read(self, data):
        with tempfile.NamedTemporaryFile() as f:
            f.write(data)
            f.flush()
            return log_writes.Log(f.name, DEVICE_BYTES)

    def test_a_replay_writes_each_entry_at_its_sector(self):
        log = self.read(log_bytes([write(3, 0xa1, sectors=2), (0, log_writes.FLUSH, b""),
                                   write(4, 0xb2, log_writes.FUA), mark("state=1"),
                                   (10, log_writes.DISCARD, bytes(SECTOR)), END]))
        self.assertEqual(log.counts(), (2, 1, 1, 1, 2))
        with tempfile.TemporaryFile() as f:
            f.write(b"\xee" * DEVICE_BYTES)
            log.apply(log.entries, f)
            f.seek(0)
            image = f.read()
        self.assertEqual(image[3 * SECTOR:4 * SECTOR], b"\xa1" * SECTOR)
        self.assertEqual(image[4 * SECTOR:5 * SECTOR], b"\xb2" * SECTOR)  # the later write
        # Nothing else written: the discard leaves its blocks as they were.
        self.assertEqual(image.count(0xee), DEVICE_BYTES - 2 * SECTOR)

    def test_it_refuses_what_it_does_not_understand(self):
        cases = [
            ("magic", log_bytes([END], magic=1), "not a dm-log-writes log"),
            ("flags", log_bytes([write(1, 1, flags=64), END]), "unknown flags"),
            ("end", log_bytes([write(1, 1)]), "does not end with"),
            ("beyond", log_bytes([write(64, 1), END]), "beyond the device"),
            ("count", log_bytes([write(1, 1), END], count=5), "beyond the end of the log"),
            ("short", log_bytes([write(1, 1, sectors=2), END])[:-SECTOR * 2], "beyond"),
            ("inline", log_bytes([END])[:SECTOR] + struct.pack("<QQQQ", 1, 0, 0, 5).ljust(
                SECTOR, b"\0"), "inline data"),
        ]
        for name, data, said in cases:
            with self.subTest(name):
                with self.assertRaises(Failure) as caught:
                    self.read(data)
                self.assertIn(said, str(caught.exception))


class States(unittest.TestCase):
    def test_one_state_per_prefix_judged_by_the_marks_before_the_next_write(self):
        with tempfile.NamedTemporaryFile() as f:
            f.write(log_bytes([write(1, 1), mark("calibration=1"), (0, log_writes.FLUSH, b""),
                               mark("state=1"), write(2, 2), write(3, 3), mark("state=2"),
                               END]))
            f.flush()
            log = log_writes.Log(f.name, DEVICE_BYTES)
        states = crash_states.crash_states(log)
        self.assertEqual([(n, acked) for n, _, acked in states], [
            (0, {}), (1, {"calibration": 1, "state": 1}), (2, {"calibration": 1, "state": 1}),
            (3, {"calibration": 1, "state": 2})])

    def test_an_unknown_mark_is_refused(self):
        with tempfile.NamedTemporaryFile() as f:
            f.write(log_bytes([mark("saved 1"), END]))
            f.flush()
            log = log_writes.Log(f.name, DEVICE_BYTES)
        with self.assertRaises(Failure):
            crash_states.crash_states(log)

    def test_the_judge_of_one_state(self):
        whole = "calibration: version %d\nstate: version %d\n"
        # (acknowledged, what the guest's check said, problems expected)
        cases = [
            ({}, "calibration: BAD cannot open: No such file or directory\n"
                 "state: BAD 0 bytes:\n", []),
            ({}, "calibration: BAD 9 bytes: 00 00\nstate: version 1\n", ["calibration file"]),
            ({"calibration": 2, "state": 2}, whole % (2, 3), []),
            ({"calibration": 2, "state": 2}, whole % (1, 2), ["version 1, 2 acknowledged"]),
            ({"calibration": 2, "state": 2}, whole % (2, 4), ["version 4, 2 acknowledged"]),
            ({"calibration": 2, "state": 1}, "calibration: BAD 0 bytes:\nstate: version 1\n",
             ["(version 2 acknowledged)"]),
            ({"calibration": 1, "state": 1}, "mount failed\n", ["not judged", "not judged"]),
        ]
        for acked, verdict, expected in cases:
            with self.subTest(acked=acked, verdict=verdict):
                problems = crash_states.judge_state(acked, verdict)
                self.assertEqual(len(problems), len(expected), problems)
                for p, e in zip(problems, expected):
                    self.assertIn(e, p)


if __name__ == "__main__":
    unittest.main()
