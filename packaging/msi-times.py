#!/usr/bin/python3
"""Sets the creation and last-saved times of an MSI's summary information to one point in time.

wixl writes the time of its run there; a release writes the commit's. Usage: msi-times.py MSI EPOCH
"""
import struct
import sys

import olefile

VT_FILETIME = 64
PID_CREATE_DTM, PID_LASTSAVE_DTM = 12, 13


def main(path: str, epoch: int) -> None:
    filetime = (epoch + 11644473600) * 10_000_000  # 100 ns steps since 1601-01-01
    with olefile.OleFileIO(path, write_mode=True) as ole:
        stream = "\x05SummaryInformation"
        data = bytearray(ole.openstream(stream).read())
        (section,) = struct.unpack_from("<I", data, 44)  # the first section's offset
        (count,) = struct.unpack_from("<I", data, section + 4)
        found = set()
        for i in range(count):
            pid, offset = struct.unpack_from("<II", data, section + 8 + 8 * i)
            if pid in (PID_CREATE_DTM, PID_LASTSAVE_DTM):
                (kind,) = struct.unpack_from("<I", data, section + offset)
                if kind != VT_FILETIME:
                    sys.exit(f"{path}: summary property {pid} is not a time")
                struct.pack_into("<Q", data, section + offset + 4, filetime)
                found.add(pid)
        if found != {PID_CREATE_DTM, PID_LASTSAVE_DTM}:
            sys.exit(f"{path}: the summary information lacks its times")
        ole.write_stream(stream, bytes(data))


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]))
