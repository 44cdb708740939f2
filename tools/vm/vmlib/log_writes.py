"""The write log of the kernel's dm-log-writes target, read and replayed on the
host: every write, flush, FUA and mark the guest's file system sent to its disk,
in the order the target logged them (a write that completed before a flush is
logged before it; one not yet flushed is logged at the next flush or FUA, or
when the device goes away).

The log device starts with a super block (magic, version 1, the entry count,
the sector size of the data device); then each entry is one sector of its own
(sector, sector count, flags, data length, all little-endian 64-bit), followed
by the written sectors; a mark's text follows its header within the same
sector, and a discard carries no data. Anything else is refused."""
import struct

from .failure import Failure

MAGIC = 0x6a736677736872
VERSION = 1
SUPER = struct.Struct("<QQQI")
ENTRY = struct.Struct("<QQQQ")
FLUSH, FUA, DISCARD, MARK, METADATA = 1, 2, 4, 8, 16
KNOWN_FLAGS = FLUSH | FUA | DISCARD | MARK | METADATA
END_MARK = "dm-log-writes-end"  # the target's own, when the device is removed
BIO_SECTOR = 512


class Entry:
    """One logged request: a write (data at offset in the log), a flush, a
    discard or a mark (text)."""

    def __init__(self, index, sector, sectors, flags, data_at, mark):
        self.index, self.sector, self.sectors, self.flags = index, sector, sectors, flags
        self.data_at, self.mark = data_at, mark

    def writes(self):
        return self.mark is None and not self.flags & DISCARD and self.sectors > 0


class Log:
    def __init__(self, path, device_bytes):
        """Reads the whole log at path, refusing anything it does not
        understand, and every entry that falls outside a device of
        device_bytes."""
        with open(path, "rb") as f:
            self.raw = f.read()
        if len(self.raw) < SUPER.size:
            raise Failure("%s: shorter than the log's super block" % path)
        magic, version, count, self.sector_size = SUPER.unpack_from(self.raw, 0)
        if magic != MAGIC or version != VERSION:
            raise Failure("%s: not a dm-log-writes log (magic %#x, version %d)" % (
                path, magic, version))
        if self.sector_size < BIO_SECTOR or self.sector_size & (self.sector_size - 1):
            raise Failure("%s: sector size %d" % (path, self.sector_size))
        self.entries = []
        at = self.sector_size
        for index in range(count):
            if at + self.sector_size > len(self.raw):
                raise Failure("%s: entry %d of %d beyond the end of the log" % (
                    path, index, count))
            sector, sectors, flags, data_len = ENTRY.unpack_from(self.raw, at)
            if flags & ~KNOWN_FLAGS:
                raise Failure("%s: entry %d has unknown flags %#x" % (path, index, flags))
            mark = None
            if flags & MARK:
                if data_len > self.sector_size - ENTRY.size or sectors or flags & ~MARK:
                    raise Failure("%s: entry %d is a malformed mark" % (path, index))
                mark = self.raw[at + ENTRY.size:at + ENTRY.size + data_len].decode()
            elif data_len:
                raise Failure("%s: entry %d carries inline data, which this reader does "
                              "not know" % (path, index))
            elif (sector + sectors) * self.sector_size > device_bytes:
                raise Failure("%s: entry %d writes sectors %d..%d beyond the device" % (
                    path, index, sector, sector + sectors))
            self.entries.append(Entry(index, sector, sectors, flags, at + self.sector_size, mark))
            at += self.sector_size
            if mark is None and not flags & DISCARD:
                at += sectors * self.sector_size
        if at > len(self.raw):
            raise Failure("%s: the last entry's data runs beyond the log" % path)
        if not self.entries or self.entries[-1].mark != END_MARK:
            raise Failure("%s: the log does not end with the target's %r: the device was "
                          "not removed" % (path, END_MARK))

    def apply(self, entries, image, base_offset=0):
        """Writes the data of entries into the open file image, the device
        starting at base_offset. A discard leaves the blocks as they were, as
        qemu's disk does by default."""
        for e in entries:
            if e.writes():
                n = e.sectors * self.sector_size
                image.seek(base_offset + e.sector * self.sector_size)
                image.write(self.raw[e.data_at:e.data_at + n])

    def counts(self):
        """(writes, flushes, FUA writes, discards, marks)."""
        return (sum(e.writes() for e in self.entries),
                sum(bool(e.flags & FLUSH) for e in self.entries),
                sum(bool(e.flags & FUA) for e in self.entries),
                sum(bool(e.flags & DISCARD) for e in self.entries),
                sum(e.mark is not None for e in self.entries))
