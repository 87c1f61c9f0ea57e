#!/usr/bin/env python3
"""Writes the seed corpora of the ISHIDA BC-4000 targets into fuzz/corpus/ishida/ and
fuzz/corpus/ishida_decoders/: the results, read replies and PLU lines of the driver tests, with the
silences, closes, drops and stale bytes of their fault tables."""
import sys

from make_seeds import (CLOSE, DROP, GET_STATUS, PUT_WARE_REC, READ_WARE, READ_WEIGHT, SET_LINE, SILENCE,
                        WRITE_MESSAGE, WRITE_WARE, W, b, be16, be32, data, header, i32, le16, op, stale, warerec,
                        write)

DEFAULTS = {3: "4", 8: "2", 13: "1000", 57: "1"}
for f in (2, 4, 6, 10, 11, 12, 18, 19, 24, 25, 29, 30, 31, 32, 36, 43, 46, 47, 48, 49, 51, 52, 53, 54, 55, 58, 59,
          60, 61, 62, 67, 68, 70, 71, 72, 74, 76, 77, 79, 86, 87, 88, 89):
    DEFAULTS[f] = "0"


def plu_line(plu, names, price=150, tare=20):
    fields = [DEFAULTS.get(i, "") for i in range(1, 90)]
    fields[0] = str(plu)
    fields[49] = b'"' + names.replace(b'"', b'""') + b'"'
    fields[51] = fields[52] = str(price)
    fields[61] = str(tare)
    return b"".join((f if isinstance(f, bytes) else f.encode()) + b"," for f in fields)


def result(status, code=b"\x10\x01"):
    return code + b"\0\0" + be32(20) + code + bytes(8) + be16(status)


def read_reply(status, lines, length=None):
    body = b"".join(b"\x20\x01\0\0\0\0" + be16(len(l)) + l for l in lines)
    return b"\x20\x01\0" + b(status) + be32(8 + len(body) if length is None else length) + body


MILK = plu_line(12, b"\\x0D\\x08MILK")
CHEESE = plu_line(12, b"\\x0D\\x0D" + "Сыр".encode("cp1251") + b"\\x0D$2")


def main():
    t = "ishida"
    goods = warerec(plu=12, item=2000001, name1="Молоко".encode("cp1251"), price=1.5, tare=0.02, shelf=3, package=1,
                    message=2)
    write(t, "write_ware", header() + op(PUT_WARE_REC, le16(len(goods)) + goods) +
          op(WRITE_WARE, i32(12), [W, W, data(result(0))]))
    write(t, "write_refused", header() + op(WRITE_WARE, i32(12), [W, W, data(result(10004))]) +
          op(WRITE_WARE, i32(12), [W, W, data(result(3))]))
    write(t, "write_retried", header() + op(WRITE_WARE, i32(12), [W, W, data(result(0)[:10]), SILENCE, W, W,
                                                                  data(result(0))]) +
          op(WRITE_WARE, i32(12), [DROP, W, W, data(result(0))]) + op(WRITE_WARE, i32(12), [W, W, CLOSE]))
    # The read's request goes in two writes too; its reply in pieces.
    reply = read_reply(0, [MILK])
    write(t, "read_ware", header() + op(READ_WARE, i32(12), [W, W, data(reply[:8]), data(reply[8:100]),
                                                             data(reply[100:])]))
    reply = read_reply(0, [CHEESE])
    write(t, "read_names", header() + op(READ_WARE, i32(12), [W, W, data(reply[:200]), data(reply[200:])]))
    write(t, "read_refused", header() + op(READ_WARE, i32(12), [W, W, data(read_reply(4, [b"12,"]))]) +
          op(READ_WARE, i32(12), [W, W, data(read_reply(0, [], 7))]) +
          op(READ_WARE, i32(12), [W, W, data(read_reply(0, [b"12,0,4,"]))]))
    write(t, "message_status", header() + op(SET_LINE, b(1, 3) + b"$ 1") +
          op(WRITE_MESSAGE, i32(5), [W, W, data(result(0, b"\x10\x03"))]) + op(GET_STATUS, b"", []) +
          op(READ_WEIGHT, b"", [stale(result(0))]))
    t = "ishida_decoders"
    write(t, "fields", b(0) + b'  7 ,\t"x""y" , 8,,"a,b",')
    write(t, "fields_zero", b(0) + b"1,2\0,3,")
    write(t, "plu_line", b(1) + MILK)
    write(t, "plu_line_names", b(1) + CHEESE)
    write(t, "plu_line_short", b(1) + b"12,0,4,")
    write(t, "names", b(2) + b"XY\\x0d\\x1aAB\\x0D%C\\x0D\\x5Cx0D")
    write(t, "names_marker_alone", b(2) + b"\\x0D\xf1\xfb\xf0")
    write(t, "heads", b(3) + b"\x20\x01\0\0" + be32(8 + 8 + 150) + b"\x20\x01\0\0\0\0" + be16(150) +
          bytes([158, 0, 0, 0]))


if __name__ == "__main__":
    sys.exit(main())
