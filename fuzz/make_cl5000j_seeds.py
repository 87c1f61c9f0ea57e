#!/usr/bin/env python3
"""Writes the seed corpora of the CAS CL5000J targets into fuzz/corpus/cl5000j_*/: the replies of the
driver tests in the drivers' input format (common/DriverFuzz.h), and the bodies and frames of the
codec tests for the decoders."""
import struct
import sys

from make_seeds import (CLOSE, DROP, GET_STATUS, PUT_WARE_REC, READ_WARE, READ_WEIGHT, SET_LINE, SILENCE, SWITCH,
                        WRITE_MESSAGE, WRITE_WARE, W, b, data, header, i32, le16, op, stale, warerec, write)


def frame(letters, body):
    head = b"\x00\x00\x00\x00," + struct.pack("<H", len(body)) + b":" + body + b":"
    return letters + head + bytes([sum(head) & 0xFF]) + b"\r"


def status(wd, pd, weight=0, unit=0, total=0):
    block = bytearray(30)
    block[5], block[6] = wd, pd
    block[12:16] = struct.pack("<i", weight)
    block[16:20] = struct.pack("<I", unit)
    block[20:24] = struct.pack("<I", total)
    return frame(b"RN", bytes(block))


def record(plu, price, name=b"Bread"):
    r = bytearray(147)
    r[0:2] = struct.pack("<H", 3)
    r[2:6] = struct.pack("<I", plu)
    r[6] = 2
    r[7:7 + len(name)] = name
    r[92:94] = struct.pack("<H", 7)
    r[105:109] = struct.pack("<I", 2000042)
    r[113:117] = struct.pack("<i", price)
    r[121:125] = struct.pack("<i", 150)
    r[140:142] = struct.pack("<H", 9)
    return bytes(r)


WRITTEN = data(frame(b"GL", b""))
STATUS = data(status(3, 2, 1500, 1234, 1851))
GOODS = warerec(plu=42, name1="Сыр".encode("cp1251"), price=12.34, tare=0.15, group=7, message=9, item=2000042,
                long_text=b"Keep cool", key=3)
READ = frame(b"WL", b"\x00" * 4 + record(42, 1234))


def driver_seeds(t):
    # The status of the first Connect is not scripted: switched off, the next Connect's is.
    on = op(SWITCH, b(0)) + op(GET_STATUS, b"", [W, STATUS]) + op(SWITCH, b(1))
    put = op(PUT_WARE_REC, le16(len(GOODS)) + GOODS)
    write(t, "write_and_read", header() + on + put + op(WRITE_WARE, i32(42), [W, WRITTEN]) +
          op(READ_WARE, i32(42), [W, data(READ)]) + op(READ_WEIGHT, b"", [W, STATUS]))
    write(t, "read_split", header() + on + op(READ_WARE, i32(42), [W, data(READ[:9]), data(READ[9:100]),
                                                                 data(READ[100:])]))
    write(t, "read_another_plu", header() + on + op(READ_WARE, i32(1), [W, data(READ)]))
    write(t, "refusals", header() + on + put + op(WRITE_WARE, i32(42), [W, data(frame(b"NL", b"\x00" * 4 + b"Y"))]) +
          op(WRITE_MESSAGE, i32(4), [W, data(frame(b"NM", b"\x00" * 4 + b"A"))]))
    write(t, "wrong_check", header() + on + put +
          op(WRITE_WARE, i32(42), [W, data(frame(b"GL", b"")[:11] + b"\x00\r")]) +
          op(READ_WEIGHT, b"", [W, data(status(3, 2)[:41] + b"\x00\r")]))
    write(t, "long_length", header() + on + op(READ_WARE, i32(42), [W, data(b"WL\x00\x00\x00\x00,\xf4\x0f")]) +
          op(GET_STATUS, b"", [W, data(frame(b"RN", b"\x01" * 10))]))
    write(t, "odd_decimals", header() + op(SWITCH, b(0)) + op(GET_STATUS, b"", [W, data(status(9, 2))]) +
          op(SWITCH, b(1)) +
          op(READ_WEIGHT, b"", [W, data(status(3, 7))]))
    write(t, "message", header() + on + op(SET_LINE, b(1, 5) + b"Fresh") + op(WRITE_MESSAGE, i32(258), [W, WRITTEN]))
    write(t, "silent_dropped_closed", header() + on + put + op(WRITE_WARE, i32(42), [W, SILENCE]) +
          op(READ_WARE, i32(42), [W, data(READ[:30]), DROP, W, STATUS]) +
          op(GET_STATUS, b"", [W, data(READ[:5]), CLOSE]) + op(GET_STATUS, b"", [stale(READ), W, STATUS]))
    write(t, "refused_connect", header(0, 1, 2) + on + op(GET_STATUS, b"", [W, STATUS]))


def decoder_seeds():
    t = "cl5000j_decoders"
    body = b"\x00" * 4 + record(42, 1234)
    write(t, "read_reply", b(0, 0x23) + body)
    write(t, "read_reply_short", b(0, 0x00) + body[:30])
    write(t, "read_reply_wide", b(0, 0x33) + b"\x00" * 4 + b"\xff" * 147)
    write(t, "status", b(1, 0) + status(3, 2, -250, 1234, 4294967295)[10:40])
    write(t, "status_odd_decimals", b(1, 0) + status(4, 2)[10:40])
    write(t, "frame_written", b(2, 0) + frame(b"GL", b""))
    write(t, "frame_refused", b(2, 0) + frame(b"NL", b"\x00" * 4 + b"Y"))
    write(t, "frame_long_length", b(2, 0) + b"GL\x00\x00\x00\x00,\xf4\x0f:")


def main():
    driver_seeds("cl5000j_tcp")
    driver_seeds("cl5000j_serial")
    decoder_seeds()
    return 0


if __name__ == "__main__":
    sys.exit(main())
