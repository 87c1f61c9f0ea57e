#!/usr/bin/env python3
"""Writes the seed corpora of the CL5000 targets into fuzz/corpus/cl5000_*/, from the replies of
the driver tests: the drivers' input format for cl5000_tcp and cl5000_serial (common/DriverFuzz.h),
the decoders' for cl5000_decoders."""
import struct
import sys

from make_seeds import (CLOSE, DROP, GET_STATUS, PUT_WARE_REC, READ_WARE, READ_WEIGHT, SET_LINE, SILENCE, SWITCH,
                        WRITE_MESSAGE, WRITE_WARE, W, b, data, header, i32, le16, op, stale, warerec, write)

GOODS = warerec(plu=8, item=4660, name1="Хлеб".encode("cp1251"), price=2.5, tare=0.015, shelf=5, group=3, message=1,
                package=1)


def xor(bs):
    x = 0
    for c in bs:
        x ^= c
    return bytes([x])


def blocks(plu=8, name1="Хлеб".encode("cp1251"), price=250, package=2):
    def block(key, payload):
        return key + b"%02X:" % len(payload) + payload
    return (block(b"F=04.4D,", bytes([package])) + block(b"F=06.4C,", struct.pack("<I", price)) +
            block(b"F=02.04,", struct.pack("<I", plu)) + block(b"F=0B.4C,", struct.pack("<I", 4660)) +
            block(b"F=09.57,", struct.pack("<H", 3)) + block(b"F=10.4C,", struct.pack("<I", 5)) +
            block(b"F=0D.4C,", struct.pack("<I", 15)) + block(b"F=0A.53,", name1) + block(b"F=1E.53,", b"") +
            block(b"F=19.57,", struct.pack("<H", 1)))


def record_reply(plu, body):
    return b"W02A%05X,00L%04X:" % (plu, len(body)) + body + xor(body)


REPLY = record_reply(8, blocks())
MISSING = record_reply(0xF4240, b"")
OK = data(b"W02:O01\n")
MSG_OK = data(b"W30:O0001\n")
WEIGHT = data(b"W=3E8.w=3\n")


def driver_seeds(t):
    write(t, "write_ware", header() + op(PUT_WARE_REC, le16(len(GOODS)) + GOODS) + op(WRITE_WARE, i32(8), [W, OK]))
    write(t, "write_refused", header() + op(PUT_WARE_REC, le16(len(GOODS)) + GOODS) +
          op(WRITE_WARE, i32(8), [W, data(b"W02:E99\n")]) +
          op(WRITE_WARE, i32(8), [W, data(b"W02:EFE\n"), W, data(b"W02:E82\n")]))
    write(t, "read_ware", header() + op(READ_WARE, i32(8), [W, data(REPLY)]))
    write(t, "read_ware_split", header() + op(READ_WARE, i32(8), [W, data(REPLY[:10]), data(REPLY[10:40]),
                                                                 data(REPLY[40:])]))
    write(t, "read_missing_and_late", header() + op(READ_WARE, i32(5), [W, data(MISSING)]) +
          op(READ_WARE, i32(8), [W, data(record_reply(7, blocks(7))), W, data(REPLY)]))
    write(t, "read_bad_lengths", header() + op(READ_WARE, i32(8), [W, data(REPLY[:13] + b"FFFF" + REPLY[17:])]) +
          op(READ_WARE, i32(8), [W, data(record_reply(8, b"F=0A.53,7F:x"))]) +
          op(READ_WARE, i32(8), [W, data(b"W02A:E01\n"), W, SILENCE]))
    write(t, "message", header() + op(SET_LINE, b(1, 4) + b"Milk") + op(WRITE_MESSAGE, i32(1), [W, MSG_OK]) +
          op(WRITE_MESSAGE, i32(2), [W, data(b"W30:O0082\n")]) + op(WRITE_MESSAGE, i32(70000), []))
    write(t, "status_and_weight", header() + op(GET_STATUS, b"", [W, WEIGHT]) +
          op(READ_WEIGHT, b"", [W, data(b"W=1F4"), data(b".w=1\n")]) + op(READ_WEIGHT, b"", [W, data(b"S=0\n")]))
    write(t, "stale_silent_dropped", header() + op(GET_STATUS, b"", [stale(b"W=5.w=0\n"), W, WEIGHT]) +
          op(GET_STATUS, b"", [W, SILENCE]) + op(WRITE_WARE, i32(8), [W, data(b"W02:"), DROP, W, OK]) +
          op(GET_STATUS, b"", [W, CLOSE, W, WEIGHT]) + op(SWITCH, b(0)))


def decoder_seeds():
    t = "cl5000_decoders"
    write(t, "record", b(0) + struct.pack("<I", 8) + REPLY)
    write(t, "record_missing", b(0) + struct.pack("<I", 8) + MISSING)
    write(t, "record_error", b(0) + struct.pack("<I", 8) + b"W02A:E01\n")
    write(t, "record_long_block", b(0) + struct.pack("<I", 8) + record_reply(8, b"F=06.4C,05:\x01\x02\x03\x04\x05"))
    write(t, "write_ok", b(1) + struct.pack("<I", 0) + b"W02:O01\n")
    write(t, "write_refused", b(1) + struct.pack("<I", 0) + b"noise\nW02:E99\n")
    write(t, "message_refused", b(2) + struct.pack("<I", 0) + b"W30:O0082\n")
    write(t, "status", b(3) + struct.pack("<I", 0) + b"W=3E8.w=3\n")


def main():
    driver_seeds("cl5000_tcp")
    driver_seeds("cl5000_serial")
    decoder_seeds()
    return 0


if __name__ == "__main__":
    sys.exit(main())
