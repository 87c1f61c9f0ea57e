#!/usr/bin/env python3
"""Writes the seed corpus of the Tiger target into fuzz/corpus/tiger/, in the drivers' input
format (common/DriverFuzz.h): the answers of the driver tests, ACK (06) and NAK (15), with the
silences, closes, drops and stale bytes of their fault tables."""
import sys

from make_seeds import (CLEAR_ALL, CLOSE, DROP, GET_STATUS, METRICS, PUT_WARE_REC, READ_WARE, READ_WEIGHT,
                        RECORD, SET_LINE, SILENCE, SWITCH, WRITE_MESSAGE, WRITE_WARE, W, b, data, header, i32, le16,
                        op, stale, warerec, write)

ACK = data(b"\x06")
NAK = data(b"\x15")
GOODS = warerec(plu=1, item=123, name1=b"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345678", price=12.34, shelf=10, message=7,
                package=3)


def main():
    t = "tiger"
    for choice, version in ((0, "x01"), (1, "x02")):
        write(t, f"write_ware_{version}", header(choice) + op(PUT_WARE_REC, le16(len(GOODS)) + GOODS) +
              op(WRITE_WARE, i32(1), [W, ACK, W, ACK]))
    write(t, "write_ware_refused", header() + op(PUT_WARE_REC, le16(len(RECORD)) + RECORD) +
          op(WRITE_WARE, i32(258), [W, NAK]) + op(WRITE_WARE, i32(258), [W, ACK, W, NAK]))
    write(t, "message", header(1) + op(SET_LINE, b(1, 3) + "Сыр".encode("cp1251")) +
          op(WRITE_MESSAGE, i32(300), [W, ACK]) + op(WRITE_MESSAGE, i32(70000), []))
    write(t, "status_and_weight", header() + op(GET_STATUS, b"", [W, ACK]) + op(READ_WEIGHT, b"", [W, NAK]))
    write(t, "silences", header() + op(GET_STATUS, b"", [W, SILENCE, SILENCE, ACK]) +
          op(GET_STATUS, b"", [W, SILENCE, SILENCE, SILENCE]) + op(GET_STATUS, b"", [W, ACK]))
    write(t, "closed_and_dropped", header(1) + op(GET_STATUS, b"", [W, CLOSE]) +
          op(WRITE_WARE, i32(5), [W, ACK, W, DROP]) + op(GET_STATUS, b"", [DROP, W, ACK]))
    write(t, "stale_answers", header() + op(GET_STATUS, b"", [stale(b"\x06\x06"), W, NAK]) +
          op(GET_STATUS, b"", [W, data(b"\x06\x06")]) + op(GET_STATUS, b"", [W, data(b"\x00")]))
    write(t, "refused_connect", header(0, 1, 2) + op(GET_STATUS, b"", [W, ACK]) + op(SWITCH, b(0)) +
          op(SWITCH, b(1)) + op(GET_STATUS, b"", [W, ACK]))
    write(t, "lacking", header() + op(READ_WARE, i32(1), []) + op(METRICS, b"", []) + op(CLEAR_ALL, b"", []))
    return 0


if __name__ == "__main__":
    sys.exit(main())
