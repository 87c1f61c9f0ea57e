#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

The seeds are the replies, records and calls of the unit and driver tests, in each target's input
format (see the comment at the top of each target's source). Run it again after changing a format;
the files it writes are committed.
"""
import math
import os
import struct
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def b(*values):
    return bytes(values)


def le16(v):
    return struct.pack("<H", v & 0xFFFF)


def le32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def be16(v):
    return struct.pack(">H", v & 0xFFFF)


def be32(v):
    return struct.pack(">I", v & 0xFFFFFFFF)


def i32(v):
    return struct.pack("<i", v)


def field(text, width, pad=b" "):
    return (text + pad * width)[:width]


def write(target, name, data):
    folder = os.path.join(ROOT, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# ---- WareRec: the component-stream values of the 21 fields ----

def wr_int(v):
    if -128 <= v <= 127:
        return b(0x02) + struct.pack("<b", v)
    if -32768 <= v <= 32767:
        return b(0x03) + struct.pack("<h", v)
    return b(0x04) + struct.pack("<i", v)


def wr_float(x):
    if x == 0:
        return b(0x05) + bytes(10)
    m, e = math.frexp(abs(x))
    significand = int(m * (1 << 64))
    top = (e - 1 + 16383) | (0x8000 if x < 0 else 0)
    return b(0x05) + struct.pack("<QH", significand, top)


def wr_text(cp1251):
    text = cp1251.decode("cp1251")
    utf8 = text.encode("utf-8")
    if utf8 != cp1251:
        return b(0x14) + le32(len(utf8)) + utf8
    if len(cp1251) <= 255:
        return b(0x06, len(cp1251)) + cp1251
    return b(0x0C) + le32(len(cp1251)) + cp1251


def wr_bool(v):
    return b(0x09 if v else 0x08)


def warerec(plu=0, model=0, package=0, shelf=0, group=0, message=0, item=0, tare=0.0, price=0.0,
            name1=b"", name2=b"", font=0, delete=False, extra_code=0, extra_text=b"", barcode=0,
            long_text=b"", offer=0.0, flag1=False, flag2=False, key=0):
    return (wr_int(model) + wr_int(plu) + wr_int(package) + wr_int(shelf) + wr_int(group) +
            wr_int(message) + wr_int(item) + wr_float(tare) + wr_float(price) + wr_text(name1) +
            wr_text(name2) + wr_int(font) + wr_bool(delete) + wr_int(extra_code) + wr_text(extra_text) +
            wr_int(barcode) + wr_text(long_text) + wr_float(offer) + wr_bool(flag1) + wr_bool(flag2) +
            wr_int(key))


MILK = "Молоко".encode("cp1251")
RECORD = warerec(plu=258, item=123456, name1=MILK, name2=b"Long second line, longer than the field",
                 price=49.9, tare=0.25, shelf=7, group=3, message=12, package=4)
RECORD16 = warerec(plu=258, model=2, item=42, name1=MILK, name2=b"Y", price=12.34, shelf=311223, tare=0.001,
                   group=907, message=300, extra_code=5, extra_text=b"ABCDEF")


def warerec_seeds():
    write("warerec", "empty_record", warerec())
    write("warerec", "record_v15", RECORD)
    write("warerec", "record_v16_extras", RECORD16)
    write("warerec", "plu_widths", warerec(plu=40000, model=200, package=100, item=-1))
    write("warerec", "price_one", warerec(price=1.0, tare=-2.5, offer=1e300))
    write("warerec", "cyrillic_and_long", warerec(name1="Мёд".encode("cp1251"), long_text=b"q" * 300,
                                                    delete=True, flag1=True, flag2=True, key=-70000))
    # Tare given as an integer, a name as UTF-16, an int64 price, trailing bytes.
    utf16 = "Я".encode("utf-16-le")
    rec = (wr_int(0) + wr_int(1) + wr_int(0) + wr_int(0) + wr_int(0) + wr_int(1) + wr_int(0) + b(0x02, 0x02) +
           b(0x13) + struct.pack("<q", 1 << 40) + b(0x12) + le32(1) + utf16 + wr_text(b"") + wr_int(5) +
           wr_bool(False) + wr_int(0) + wr_text(b"") + wr_int(0) + wr_text(b"") + wr_float(0) + wr_bool(False) +
           wr_bool(False) + wr_int(0) + b"\xAA\xBB")
    write("warerec", "other_tags", rec)
    write("warerec", "cut_short", RECORD[:40])


# ---- byte-array VARIANTs (ByteVariantFuzz.cpp) ----

def bytevariant_seeds():
    tail = i32(1) + b(0) + b(0) + b(0) + le16(3)  # wrong count, empty target, no extra, store 3
    write("bytevariant", "array", b(1, 0x00) + le16(5) + b"\x01\x02\x03\x04\x05" + tail)
    write("bytevariant", "array_by_reference", b(2, 0x00) + le16(3) + b"abc" + tail)
    write("bytevariant", "variant_reference", b(3, 1, 0x00) + le16(2) + b"xy" + tail)
    write("bytevariant", "locked_into_locked", b(1, 0x20) + le16(2) + b"ab" + i32(0) + b(1, 0x20) + le16(1) +
          b"z" + b(0) + b(0) + le16(1))
    write("bytevariant", "two_dimensions", b(1, 0x08, 1) + le16(2) + le16(3) + b"abcdef" + tail)
    write("bytevariant", "lower_bound", b(1, 0x10) + le16(4) + i32(0x7FFFFFFF) + b"wxyz" + tail)
    write("bytevariant", "claimed_i4", b(0x81, 0x00) + le16(2) + b"ok" + tail)
    write("bytevariant", "string", b(5, 3) + b"abc" + b(0) + b(4, 0) + b(0) + b(0))
    write("bytevariant", "raw_array_tag", b(7) + le16(0x2011) + b(1, 0x00) + le16(1) + b"q" + b(1) + b"e" + b(0) +
          le16(7))
    write("bytevariant", "empty", b(0) + b(6) + b(0) + b(0xFF))


# ---- the late-bound calls (InvokeFuzz.cpp) ----

PUT, GET, METHOD = 4, 2, 1
NAMED_PUT = 4 << 5
T = {"EMPTY": 0, "NULL": 1, "I2": 2, "I4": 3, "R4": 4, "R8": 5, "CY": 6, "DATE": 7, "BSTR": 8, "DISPATCH": 9,
     "ERROR": 10, "BOOL": 11, "VARIANT": 12, "UNKNOWN": 13, "I1": 14, "UI1": 15, "UI2": 16, "UI4": 17,
     "INT": 18, "UINT": 19, "BYTES": 20, "RAW": 21}
BYREF = 0x20


def call(dispid, flags, options, *args):
    return b(0xFF) + i32(dispid) + b(flags, options, len(args)) + b"".join(args)


def by_name(name, flags, options, *args):
    return b(0xFE, len(name)) + name.encode("utf-16-le") + b(flags, options, len(args)) + b"".join(args)


def num(kind, value, ref=False):
    return b(T[kind] | (BYREF if ref else 0)) + struct.pack("<q", value)


def real(value):
    return b(T["R8"]) + struct.pack("<d", value)


def string(text, ref=False):
    return b(T["BSTR"] | (BYREF if ref else 0), len(text)) + text.encode("utf-16-le")


def out_variant():
    return b(T["VARIANT"] | BYREF, T["EMPTY"])


def byte_array(data):
    return b(T["BYTES"]) + le16(len(data)) + data


def invoke_seeds():
    write("invoke", "model_and_read", call(230, PUT, NAMED_PUT, num("I4", 2)) + call(230, GET, 0) +
          call(3, PUT, NAMED_PUT, num("BOOL", -1)) + call(16, METHOD, 0, out_variant()) + call(232, GET, 0))
    write("invoke", "warerec_put_get", call(232, PUT, NAMED_PUT, byte_array(RECORD)) + call(223, GET, 0) +
          call(232, GET, 0) + call(17, METHOD, 0, num("I4", 0, ref=True)))
    write("invoke", "device_metrics", call(230, PUT, NAMED_PUT, num("I4", 1)) +
          call(19, METHOD, 0, *([out_variant()] * 8 + [string("", ref=True), out_variant()])))
    write("invoke", "message_lines", call(233, PUT, NAMED_PUT, real(300.0)) +
          call(226, PUT, NAMED_PUT, num("I2", 2), string("Сыр")) + call(18, METHOD, 0, out_variant()))
    write("invoke", "names", by_name("DeviceDescription", GET, 0) + by_name("version", GET | METHOD, 0) +
          by_name("NoSuchMember", METHOD, 0))
    write("invoke", "network_model", call(230, PUT, NAMED_PUT, string("4")) +
          call(227, PUT, NAMED_PUT, string("127.0.0.1:5001")) + call(227, GET, 0) +
          call(3, PUT, NAMED_PUT, string("true")) + call(222, METHOD, 0, out_variant()))
    write("invoke", "event_sink_and_dates", call(1, METHOD, 0, num("I4", 7), num("UI4", 9)) +
          call(207, PUT, NAMED_PUT, num("UI1", 5)) + call(209, PUT, NAMED_PUT, num("INT", 2024)) +
          call(237, METHOD, 0, num("I4", 0, ref=True)))
    write("invoke", "bad_calls", call(230, PUT, 0, num("I4", 1)) + call(9999, METHOD, 0) +
          call(230, PUT, 0x08 | NAMED_PUT, num("I4", 1)) + call(15, METHOD | 0x10, 0x07) +
          call(220, PUT, NAMED_PUT, num("DATE", 0)) + call(216, PUT, NAMED_PUT, b(T["RAW"]) + le16(0x0048)))


# ---- the drivers over memory lines (common/DriverFuzz.h) ----

DATA, STALE, SILENCE, CLOSE, DROP, W = range(6)  # W: what follows comes after the next write
(READ_WARE, WRITE_WARE, READ_WEIGHT, METRICS, GRAND_TOTAL, CLEAR_ALL, CLEAR_PLU_TOTAL, SET_DATE, SET_TIME,
 WRITE_MESSAGE, GET_STATUS, PUT_WARE_REC, SET_LINE, SWITCH, DEVICE_NUMBER) = range(15)


def script(*steps):
    out = b(len(steps))
    for step in steps:
        if isinstance(step, int):
            out += b(step)
        else:
            kind, data = step
            out += b(kind, len(data)) + data
    return out


def data(*parts):
    return (DATA, b"".join(parts))


def stale(raw):
    return (STALE, raw)


def header(model_choice=0, device=1, refused=0):
    return b(model_choice, device, refused)


def op(code, args=b"", steps=None):
    return b(code) + args + (script(*steps) if steps is not None else b"")


# CAS-LP v.1.5: the record the driver test writes for PLU 258.
V15_RECORD = (be32(123456) + field(b"\x8C\xAE\xAB\xAE\xAA\xAE", 28) + b"Long second line, longer tha" +
              be32(4990) + be16(7) + be16(250) + be16(3) + be16(12))
V15_METRICS = b(0, 15, 2, 3, 4, 0, 0x12, 0x34, 1, 0x20, 0x17) + field(b"\x82\xA5\xE1\xEB", 22)
V15_WEIGHT = be32(1234) + be32(4990) + be32(6158)
OK = data(b"\x77")


def caslp15_seeds():
    t = "caslp15"
    write(t, "read_ware", header() + op(READ_WARE, i32(258), [W, OK, W, data(b"\x01"), W, data(be16(258)),
                                                             data(be16(258), V15_RECORD), data(b"\x10")]))
    write(t, "write_ware", header() + op(PUT_WARE_REC, le16(len(RECORD)) + RECORD) +
          op(WRITE_WARE, i32(258), [W, OK, W, data(b"\x01"), W, data(be16(258)), W, data(b"\x00")]))
    write(t, "weight_split", header() + op(READ_WEIGHT, b"", [W, OK, W, data(V15_WEIGHT[:5]), data(V15_WEIGHT[5:])]))
    write(t, "metrics_vorlane", header(1) + op(METRICS, b"", [W, OK, W, data(V15_METRICS)]))
    write(t, "message", header() + op(SET_LINE, b(2, 3) + "Сыр".encode("cp1251")) +
          op(WRITE_MESSAGE, i32(300), [W, OK, W, data(b"\x01"), W, data(be16(300)), W, W, W, W, W, W, W, W, data(b"\x00")]))
    write(t, "stale_then_status", header() + op(GET_STATUS, b"", [stale(b"\x77\x77"), W, OK]) +
          op(GET_STATUS, b"", [W, data(b"\x00")]))
    write(t, "other_plu_and_drop", header() + op(READ_WARE, i32(9), [W, OK, W, data(b"\x01"), W, data(be16(9)),
                                                                      data(be16(10), bytes(72)), data(b"\x10")]) +
          op(READ_WEIGHT, b"", [DROP]) + op(GET_STATUS, b"", [W, SILENCE, OK]))
    write(t, "unsupported", header() + op(GRAND_TOTAL, b"", []) + op(SET_DATE, b(5, 3) + le16(2024), []) +
          op(SWITCH, b(0)) + op(READ_WEIGHT, b"", []))


# CAS-LP v.1.6: the body the driver test writes for PLU 258, and the replies of its emulator.
NAME1 = b"\x8C\xAE\xAB\xAE\xAA\xAE" + bytes(18) + b"\x00\x05BD"
NAME2 = b"Y" + bytes(23) + b"\x00\x05AC"
V16_BODY = (b(2, 4, 0, 0, 0, 0) + NAME1 + NAME2 + le32(1234) + b(0x31, 0x12, 0x23) + le16(2) +
            b(7, 0, 9, 0, 0, 0) + le16(300))
V16_READ = le16(258) + bytes(2) + V16_BODY + bytes(6) + le32(123456) + le32(7890) + b(3, 2, 1)
V16_WEIGHT = b(0) + le16(1234) + le32(4990) + le32(6158) + bytes(4)
V16_TOTAL = bytes(19) + le32(987654) + b(0x10, 0x27, 0) + le32(55555) + bytes(10)
READY = data(b"\x01\x80")
ACK = data(b"\xAA")


def caslp16_seeds(t, tcp):
    assert len(V16_BODY) == 79 and len(V16_READ) == 100 and len(V16_TOTAL) == 40
    write(t, "read_ware", header() + op(READ_WARE, i32(258), [W, READY, W, ACK, data(V16_READ)]))
    write(t, "read_ware_split", header() + op(READ_WARE, i32(258), [W, READY, W, ACK, data(V16_READ[:60]),
                                                                   data(V16_READ[60:])]))
    write(t, "write_ware", header() + op(PUT_WARE_REC, le16(len(RECORD16)) + RECORD16) +
          op(WRITE_WARE, i32(258), [W, READY, W, W, ACK]))
    write(t, "weight", header() + op(READ_WEIGHT, b"", [W, READY, W, ACK, data(V16_WEIGHT)]))
    write(t, "grand_total", header() + op(GRAND_TOTAL, b"", [W, READY, W, ACK, data(V16_TOTAL)]))
    write(t, "message", header() + op(SET_LINE, b(2, 3) + "Сыр".encode("cp1251")) +
          op(WRITE_MESSAGE, i32(300), [W, READY] + [W] * 10 + [ACK]))
    write(t, "clear_totals", header() + op(CLEAR_ALL, b"", [W, READY, W, ACK]) +
          op(CLEAR_PLU_TOTAL, i32(1) + i32(3), [W, READY, W, ACK, W, READY, W, data(b"\x00"), W, READY, W, ACK]))
    write(t, "date_time", header() + op(SET_DATE, b(5, 3) + le16(2024), [W, READY, W, ACK]) +
          op(SET_TIME, b(9, 5, 7), [W, READY, W, data(b"\x00")]))
    write(t, "status_stale", header(0, 7) + op(GET_STATUS, b"", [stale(b"\x07\x80\xAA"), W, data(b"\x07\x80")]) +
          op(DEVICE_NUMBER, b(1)) + op(GET_STATUS, b"", [W, data(b"\x02\x80")]))
    write(t, "faults", header() + op(READ_WARE, i32(9), [W, READY, W, ACK, data(le16(9), bytes(2), b"\x0A", bytes(95))]) +
          op(READ_WEIGHT, b"", [W, READY, W, ACK, SILENCE, data(V16_WEIGHT)]) + op(GET_STATUS, b"", [W, DROP]) +
          op(METRICS, b"", []))
    if tcp:
        write(t, "refused_connect", header(0, 1, 2) + op(GET_STATUS, b"", [W, READY]))
        write(t, "closed_mid_reply", header() + op(READ_WARE, i32(258), [W, READY, W, ACK, data(V16_READ[:30]),
                                                                               CLOSE, W, READY]) +
              op(SWITCH, b(1)) + op(GET_STATUS, b"", [W, SILENCE, SILENCE, SILENCE]))


# ---- the plain decoders (CasLpDecodersFuzz.cpp) ----

def decoder_seeds():
    t = "caslp_decoders"
    write(t, "v15_record", b(0) + i32(258) + be16(258) + V15_RECORD)
    write(t, "v15_other_plu", b(0) + i32(9) + b(0, 9) + bytes(72))
    write(t, "v15_weight", b(1) + i32(0) + V15_WEIGHT)
    write(t, "v15_metrics", b(2) + i32(0) + V15_METRICS)
    write(t, "v16_record", b(3) + i32(258) + V16_READ)
    write(t, "v16_not_digit", b(3) + i32(8) + b(8, 0, 0, 0, 0x0A) + bytes(95))
    write(t, "v16_weight", b(4) + i32(0) + V16_WEIGHT)
    write(t, "v16_grand_total", b(5) + i32(0) + V16_TOTAL)
    write(t, "short", b(3) + i32(258) + V16_READ[:50])


# МАССА-К: the record the driver test writes for PLU 300, and the replies of its scales.
MASSAK_RECORD = (b(1, 3) + struct.pack("<I", 123456)[:3] + struct.pack("<I", 4990)[:3] + le16(250) + le16(7) +
                 b(0) + field(b"\x8C\xAE\xAB\xAE\xAA\xAE", 24) + b"Pasteurised, 3.2% fat, o")
MASSAK_WIDE = b(0xFF) * 12 + b(0) + bytes(range(0, 48))
SELECTED, MK_ACK, MK_REFUSED, MK_END = data(b"\x77"), data(b"\x01"), data(b"\x00"), data(b"\x10")
MASSAK_WARE = warerec(plu=300, model=3, package=1, item=123456, name1=MILK, name2=b"Pasteurised, 3.2% fat, one litre",
                      price=49.9, tare=0.25, shelf=7, group=3)


def massak_seeds():
    t = "massak"
    assert len(MASSAK_RECORD) == 61 and len(MASSAK_WIDE) == 61
    line = [W, SELECTED, W, MK_ACK, W, MK_ACK, W, MK_END]
    write(t, "read_ware", header() + op(READ_WARE, i32(300), [W, SELECTED, W, MK_ACK, W,
                                                             data(b"\x01", MASSAK_RECORD, b"\x10")]))
    write(t, "write_ware", header() + op(PUT_WARE_REC, le16(len(MASSAK_WARE)) + MASSAK_WARE) +
          op(WRITE_WARE, i32(300), line))
    write(t, "weight_and_status", header() + op(READ_WEIGHT, b"", [W, SELECTED, W, data(b"\x01\xFF\xFF\xFF")]) +
          op(DEVICE_NUMBER, b(2)) + op(GET_STATUS, b"", [W, SELECTED, W, data(b"\x01\x10"), data(b"\x27\x00")]))
    write(t, "message_of_two_lines", header() + op(SET_LINE, b(1, 3) + "Сыр".encode("cp1251")) +
          op(WRITE_MESSAGE, i32(7), line * 2 + [W, SELECTED, W, MK_ACK, W, MK_REFUSED]))
    write(t, "stale_and_refusals", header() + op(READ_WEIGHT, b"", [stale(b"\x77\x01\x10\x27\x00"), W, SILENCE]) +
          op(READ_WARE, i32(5), [W, SELECTED, W, MK_ACK, W, MK_REFUSED]) +
          op(WRITE_WARE, i32(5), [W, SELECTED, W, MK_REFUSED]) +
          op(READ_WARE, i32(6), [W, SELECTED, W, MK_ACK, W, data(b"\x01", MASSAK_WIDE, b"\x00")]))
    write(t, "faults", header() + op(GET_STATUS, b"", [W, data(b"\x78")]) +
          op(READ_WARE, i32(300), [W, SELECTED, W, MK_ACK, W, data(b"\x01", MASSAK_RECORD[:40])]) +
          op(WRITE_WARE, i32(70000), []) + op(READ_WEIGHT, b"", [DROP]) + op(METRICS, b"", []) +
          op(GRAND_TOTAL, b"", []) + op(GET_STATUS, b"", [W, SELECTED, W, data(b"\x02")]))


def massak_decoder_seeds():
    t = "massak_decoders"
    write(t, "record", b(0) + i32(300) + MASSAK_RECORD)
    write(t, "record_beyond_the_ranges", b(0) + i32(65535) + MASSAK_WIDE)
    write(t, "record_short", b(0) + i32(1) + MASSAK_RECORD[:60])
    write(t, "weight_negative", b(1) + i32(0) + b(0xFF, 0xFF, 0xFF))
    write(t, "weight_ten_kg", b(1) + i32(0) + b(0x10, 0x27, 0x00))
    write(t, "weight_long", b(1) + i32(0) + b(0x10, 0x27, 0x00, 0x00))


# DIGI SM: the example record of PLU 123 as the scale keeps it, one with every field, the totals
# record and the status record of the driver tests.
DIGI_RECORD = bytes.fromhex("7C 00 08 20 00 00 00 01 50 FF 12 34 50 00 00 00 00 02 41 42 0C 00")
DIGI_FULL = bytes.fromhex("7D 00 48 22 05 12 34 56 78 42 98 76 50 00 00 00 00 30 00 30 02 50 07 09 03 41 20 20 "
                          "0D 09 03 91 EB E0 0C 00")
DIGI_TOTALS = bytes(28) + bytes.fromhex("00 12 34 56 00 00 00 12 00 00 00 00 78 90") + bytes(6)
DIGI_STATUS = bytes.fromhex("00 00 00 00 00 08 AB CD")
DIGI_ACK = data(b"\x06")


def digi_header(plu, length):
    return b(0) + bytes.fromhex("%04d" % (plu % 10000)) + be16(length)


def digi_read(plu, record, totals=DIGI_TOTALS):
    return [W, data(b"\x00"), data(digi_header(plu, len(record))), data(record),
            W, data(b"\x00" + digi_header(plu, len(totals)) + totals)]


def digi_seeds():
    t = "digi"
    goods = warerec(plu=123, item=12345, name1=b"AB", price=1.5)
    full = warerec(plu=258, item=98765, name1="Сыр".encode("cp1251"), name2=b"A  ", price=123456.78, tare=0.25,
                   shelf=30, group=42, message=7, font=9, package=1)
    write(t, "read_ware", header() + op(READ_WARE, i32(123), digi_read(123, DIGI_RECORD)))
    write(t, "read_full", header() + op(READ_WARE, i32(258), digi_read(258, DIGI_FULL)))
    write(t, "read_split", header() + op(READ_WARE, i32(123), [W, data(b"\x00\x00"), data(b"\x01\x23\x00"),
                                                             data(b"\x16" + DIGI_RECORD[:9]), data(DIGI_RECORD[9:]),
                                                             W, SILENCE]))
    write(t, "write_ware", header() + op(PUT_WARE_REC, le16(len(goods)) + goods) +
          op(WRITE_WARE, i32(123), [W, DIGI_ACK]))
    write(t, "write_full_refused", header() + op(PUT_WARE_REC, le16(len(full)) + full) +
          op(WRITE_WARE, i32(258), [W, data(b"\xE3")]) + op(WRITE_WARE, i32(258), [W, data(b"\x15")]))
    write(t, "message", header() + op(SET_LINE, b(1, 1) + b"A") + op(SET_LINE, b(2, 2) + b"BC") +
          op(WRITE_MESSAGE, i32(5), [W, DIGI_ACK]))
    write(t, "status_weight", header() + op(GET_STATUS, b"", [W, data(DIGI_STATUS)]) +
          op(READ_WEIGHT, b"", [W, data(DIGI_STATUS[:3]), data(DIGI_STATUS[3:])]))
    write(t, "faults", header() + op(READ_WARE, i32(123), [W, data(b"\x15")]) +
          op(READ_WARE, i32(123), [W, data(b"\x00\x00\x01\x23\x0F\xA1")]) +
          op(READ_WARE, i32(124), digi_read(123, DIGI_RECORD)) + op(GET_STATUS, b"", [W, SILENCE]) +
          op(GET_STATUS, b"", [W, data(b"\x00\x00\x00\x00\x0F\xAF")]) + op(WRITE_WARE, i32(123), [DROP]))
    write(t, "refused_connect", header(0, 1, 2) + op(GET_STATUS, b"", [W, data(DIGI_STATUS)]))
    write(t, "closed_mid_reply", header() + op(READ_WARE, i32(123), [W, data(b"\x00" + digi_header(123, 22) +
                                                                               DIGI_RECORD[:5]), CLOSE]) +
          op(SET_DATE, b(5, 3) + le16(2024), []) + op(GRAND_TOTAL, b"", []))

    t = "digi_decoders"
    write(t, "record", b(0) + DIGI_RECORD)
    write(t, "record_full", b(0) + DIGI_FULL)
    write(t, "record_shelf_04", b(0) + bytes.fromhex("7C 00 08 20 04 00 00 01 50 FF 12 34 50 00 00 00 00 30 00 02 41 42 "
                                                     "0C 00"))
    write(t, "record_bad_status", b(0) + bytes.fromhex("7C 00 08 24") + DIGI_RECORD[4:])
    write(t, "record_cut", b(0) + DIGI_RECORD[:19])
    write(t, "totals", b(1) + DIGI_TOTALS)
    write(t, "status", b(2) + DIGI_STATUS)


BIZ_OK = b"ELEV0\x1bETEX\x1bQUIT0\x1b"
BIZ_RECORD = (b"PLST  \x1bPNUM12\x1bGPR1150\x1bESPR150\x1bTARA20\x1bHBA13\x1bECO1020034500000\x1bALT12\x1bKLAR1\x1b"
              b"PLTEMILK\x1bBLK 0\x1b")
BIZ_NAMES = "PLST  \x1bPNUM13\x1bGPR1999\x1bPLTEСыр@40@0Aa@400A\x1bBLK 0\x1b".encode("utf-8")


def bizerba_seeds():
    t = "bizerba"
    goods = warerec(plu=12, item=345, name1=b"MILK", price=1.5, tare=0.02, shelf=3, package=1, message=2)
    write(t, "write_ware", header() + op(PUT_WARE_REC, le16(len(goods)) + goods) +
          op(WRITE_WARE, i32(12), [W, data(BIZ_OK)]))
    write(t, "write_split", header() + op(WRITE_WARE, i32(12), [W, data(b"ELEV20\x1bETEXx"), data(b"\x1bQU"),
                                                              data(b"IT0\x1b")]))
    write(t, "refusals", header() + op(WRITE_WARE, i32(12), [W, data(b"ELEV20\x1bETEXMemory full\x1bQUIT7\x1b")]) +
          op(WRITE_WARE, i32(12), [W, data(b"ELEV0\x1b"), SILENCE]) + op(WRITE_WARE, i32(12), [DROP]) +
          op(WRITE_WARE, i32(12), [W, data(b"ELEV0\x1b"), CLOSE]))
    write(t, "message_status", header() + op(SET_LINE, b(1, 3) + b"A@B") +
          op(WRITE_MESSAGE, i32(5), [W, data(BIZ_OK)]) + op(GET_STATUS, b"", [W, data(b"QUI"), data(b"T5\x1b")]) +
          op(READ_WEIGHT, b"", [W, SILENCE]) + op(METRICS, b"", []) + op(SET_DATE, b(5, 3) + le16(2024), []))
    write(t, "stale", header() + op(GET_STATUS, b"", [stale(BIZ_OK), W, data(BIZ_OK)]))
    t = "bizerba_decoders"
    write(t, "reply", b(0) + b"ELEV20\x1bETEXPaper end\x1bQUIT3\x1b")
    write(t, "reply_tag_in_value", b(0) + b"ELEV20\x1bETEXQUIT5\x1bQUIT0\x1b")
    write(t, "fetch", b(1, 7) + BIZ_RECORD + BIZ_NAMES + BIZ_OK)
    write(t, "fetch_no_end", b(1, 40) + b"PLST  \x1bPNUM1\x1bPLTEA\x1b" + BIZ_RECORD + BIZ_OK)
    write(t, "fetch_refused", b(1, 255) + BIZ_RECORD + b"ELEV30\x1bETEXBusy\x1bQUIT4\x1b")
    write(t, "record", b(2) + BIZ_RECORD)
    write(t, "record_no_eco", b(2) + b"PLST  \x1bPNUM7\x1bGPR1\x1bPLTEA\x1bBLK 0\x1b")
    write(t, "names", b(3) + "ABC@0ADEF@40x@400A".encode("utf-8"))


# ---- ACOM NETS (AcomTcpFuzz.cpp, AcomSerialFuzz.cpp, AcomDecodersFuzz.cpp) ----

ACOM_ENQ, ACOM_ACK, ACOM_EOT, ACOM_NAK, ACOM_OUT = b"\x05", b"\x06", b"\x04", b"\x15", b"\x19"
ACOM_RECORD = warerec(plu=8, item=123456, name1="Хлеб".encode("cp1251"), price=2.5, tare=0.25, shelf=10, group=7,
                      package=1)


def acom_text(right):
    def num(v, w):
        t = str(v).encode()
        return t.rjust(w) if right else t.ljust(w)
    return (num(7, 2) + num(8, 8) + num(250, 8) + num(123456, 6) + b"000" + num(10, 3) + b"  0" + num(250, 5) +
            b"10" + field("Хлеб".encode("cp1251"), 28) + field(b"", 28))


def acom_xor(payload):
    x = 0
    for c in payload:
        x ^= c
    return str(x).encode().rjust(3)


def acom_sum(payload):
    t = str(sum(payload) % 100).encode()
    return t if len(t) == 2 else t + b"\x00"


def acom_ethernet_reply(text):
    payload = b"00" + text
    return b"\x02" + b"%03d" % len(payload) + b"16" + payload + acom_xor(payload) + b"\x03\x0d"


def acom_serial_reply(text):
    return b"\x1b50" + str(len(text)).encode().rjust(3) + text + acom_sum(text) + b"\x0d"


def acom_tcp_seeds():
    t = "acom_tcp"
    reply = acom_ethernet_reply(acom_text(True))
    ok = data(ACOM_ACK)
    write(t, "write_ware", header() + op(PUT_WARE_REC, le16(len(ACOM_RECORD)) + ACOM_RECORD) +
          op(WRITE_WARE, i32(8), [W, ok, W, ok, W]))
    write(t, "read_ware", header() + op(READ_WARE, i32(8), [W, ok, W, data(reply), W, data(ACOM_EOT), W, ok]))
    write(t, "read_ware_split", header() + op(READ_WARE, i32(8), [W, ok, W, data(reply[:40]), data(reply[40:]),
                                                                 W, data(ACOM_EOT), W, ok]))
    write(t, "read_missing", header() + op(READ_WARE, i32(5), [W, ok, W, data(ACOM_EOT + b"\x0d"), W, W,
                                                              W, ok, W, data(ACOM_EOT + b"\x0d")]))
    write(t, "refused_and_busy", header() + op(PUT_WARE_REC, le16(len(ACOM_RECORD)) + ACOM_RECORD) +
          op(WRITE_WARE, i32(8), [W, ok, W, data(ACOM_OUT), W]) +
          op(GET_STATUS, b"", [W, data(ACOM_NAK)]) + op(GET_STATUS, b"", [stale(ACOM_NAK), W, ok, W]))
    write(t, "long_length", header() + op(READ_WARE, i32(8), [W, ok, W, data(b"\x02999" + reply[4:])]) +
          op(GET_STATUS, b"", [W, ok, W]))
    write(t, "dropped_and_closed", header() + op(GET_STATUS, b"", [DROP, W, ok, W]) +
          op(READ_WARE, i32(8), [W, ok, W, data(reply[:30]), CLOSE, W, ok]) +
          op(SWITCH, b(0)))
    write(t, "refused_connect", header(0, 1, 2) + op(GET_STATUS, b"", [W, ok, W]))


def acom_serial_seeds():
    t = "acom_serial"
    reply = acom_serial_reply(acom_text(False))
    ok = data(ACOM_ACK)
    write(t, "write_ware", header() + op(PUT_WARE_REC, le16(len(ACOM_RECORD)) + ACOM_RECORD) +
          op(WRITE_WARE, i32(8), [W, ok, W, ok, W]))
    write(t, "read_ware", header() + op(READ_WARE, i32(8), [W, ok, W, data(reply), W, data(ACOM_EOT)]))
    write(t, "read_missing", header() + op(READ_WARE, i32(5), [W, ok, W, data(ACOM_EOT)]))
    write(t, "read_recovered", header() + op(READ_WARE, i32(8), [W, ok, W, data(reply[:20]), SILENCE, W, ok, W,
                                                                W, ok, W, data(reply), W, data(ACOM_EOT)]))
    write(t, "silent_and_busy", header() + op(GET_STATUS, b"", [W, SILENCE, W, W, data(ACOM_NAK), W, ok]) +
          op(WRITE_WARE, i32(8), [W, ok, W, data(ACOM_OUT), W, W, ok, W, ok, W]))
    write(t, "long_length", header() + op(READ_WARE, i32(8), [W, ok, W, data(b"\x1b50254" + reply[6:])]))


def acom_decoder_seeds():
    t = "acom_decoders"
    write(t, "ethernet_reply", b(0) + b"00" + acom_text(True))
    write(t, "ethernet_short_names", b(0) + (b"00" + acom_text(True))[:60])
    write(t, "serial_reply", b(1) + acom_text(False))
    write(t, "serial_long", b(1) + acom_text(False) + b"L" * 150)
    write(t, "serial_too_short", b(1) + acom_text(False)[:37])
    write(t, "blank_price", b(1) + acom_text(False)[:10] + b" " * 8 + acom_text(False)[18:])
    write(t, "length", b(2) + b" 98")
    write(t, "length_negative", b(2) + b"-01")


# ---- the second-generation Штрих-Принт scales ----

SH_PASSWORD = b"7251"


def sh_xor(bs):
    x = 0
    for v in bs:
        x ^= v
    return x


def sh_frame(body):
    return b"\x02" + b(len(body)) + body + b(sh_xor(b(len(body)) + body))


def sh_datagram(body):
    return b"\x02" + b(len(body)) + body


SH_ANSWER = (le32(123456) + field("Молоко 3,2%".encode("cp1251"), 28) + field(b"Long second line, longer tha", 28) +
             le32(4990) + le16(7) + le16(250) + le16(3) + le16(12) + b(0x80) + b" " * 4 + b(0, 0, 0))
SH_WEIGHT = le16(1234) + le32(4990) + le32(6158) + b(0)


def shtrih2_serial_seeds():
    t = "shtrih2_serial"
    ack = data(b"\x06")

    def reply(body):
        return data(b"\x06", sh_frame(body))

    write(t, "read_ware", header() + op(READ_WARE, i32(258), [W, reply(b"\xD0\x00" + le16(4000)), W,
                                                             W, reply(b"\x58\x00" + SH_ANSWER), W,
                                                             W, reply(b"\x60\x00" + le32(100) + le32(200) + le16(3))]))
    write(t, "write_ware", header() + op(PUT_WARE_REC, le16(len(RECORD)) + RECORD) +
          op(WRITE_WARE, i32(258), [W, reply(b"\xD0\x00" + le16(4000)), W, W, reply(b"\x57\x00")]))
    bad = sh_frame(b"\x39\x00" + SH_WEIGHT)
    bad = bad[:-1] + b(bad[-1] ^ 1)
    write(t, "weight_recovered", header() + op(READ_WEIGHT, b"", [W, data(b"\x06", bad), W, W, W,
                                                                 data(b"\x06", sh_frame(b"\x39\x00" + SH_WEIGHT))]))
    write(t, "weight_nak_and_lost_ack", header() + op(READ_WEIGHT, b"", [W, data(b"\x15"), W,
                                                                        data(sh_frame(b"\x39\x98" + SH_WEIGHT))]))
    write(t, "long_length", header() + op(READ_WEIGHT, b"", [W, data(b"\x06\x02\xff\x39\x00"), SILENCE]))
    write(t, "short_length", header() + op(READ_WEIGHT, b"", [W, data(b"\x06\x02\x00\x00"), W, W, W,
                                                             data(b"\x06\x02\x01\x39\x38")]))
    write(t, "clear_polls", header() + op(CLEAR_ALL, b"", [W, reply(b"\x19\x00"), W, W, reply(b"\x12\x00\x00\x00\x02"),
                                                          W, W, reply(b"\x12\x00\x00\x00\x00")]))
    write(t, "message", header() + op(SET_LINE, b(1, 3) + "Сыр".encode("cp1251")) +
          op(WRITE_MESSAGE, i32(300), [W, reply(b"\xD2\x00\x02"), W, W, reply(b"\x52\x00"), W, W, reply(b"\x52\x00")]))
    write(t, "status", header() + op(GET_STATUS, b"", [stale(b"\x02\x05"), W, ack, W, data(b"\x39"), W, data(b"\x15")]))


def shtrih2_udp_seeds():
    t = "shtrih2_udp"

    def reply(body):
        return data(sh_datagram(body))

    write(t, "read_ware", header() + op(READ_WARE, i32(258), [W, reply(b"\xD0\x00" + le16(4000)),
                                                             W, reply(b"\x58\x00" + SH_ANSWER),
                                                             W, reply(b"\x60\x00" + le32(100) + le32(200) + le16(3))]))
    write(t, "write_ware", header() + op(PUT_WARE_REC, le16(len(RECORD)) + RECORD) +
          op(WRITE_WARE, i32(258), [W, reply(b"\xD0\x00" + le16(4000)), W, reply(b"\x57\x00")]))
    write(t, "weight_retried", header() + op(READ_WEIGHT, b"", [W, SILENCE, W, data(b"\x03\x00"), W,
                                                               data(b"\x0b\xa8\xc0\x05\x01\x88\x13"), W,
                                                               data(b"\x02\x05\x39\x00\x00\x00"), W,
                                                               reply(b"\x39\x99" + SH_WEIGHT)]))
    write(t, "device_error", header() + op(READ_WEIGHT, b"", [W, reply(b"\x39\x80"), W, reply(b"\x58\x00"),
                                                             W, data(b"\x15\x00"), W, data(b"\x02\x01\x39")]))
    write(t, "clear_polls", header() + op(CLEAR_ALL, b"", [W, reply(b"\x19\x00"), W, reply(b"\x12\x00\x00\x00\x02"),
                                                          W, reply(b"\x12\x00\x00\x00\x10")]))
    write(t, "status", header() + op(GET_STATUS, b"", [stale(b"\x06"), W, data(b"\x0b\xa8\xc0\x05\x01\x88\x13")]) +
          op(GET_STATUS, b"", [W, data(b"\x06")]))


def shtrih2_decoder_seeds():
    t = "shtrih2_decoders"
    write(t, "answer", b(0) + SH_ANSWER)
    write(t, "answer_zero_in_name", b(0) + SH_ANSWER[:6] + b"\x00" + SH_ANSWER[7:])
    write(t, "answer_high_item_code", b(0) + le32(0x80000000) + SH_ANSWER[4:])
    write(t, "answer_short", b(0) + SH_ANSWER[:79])
    write(t, "held_by", b(1) + b"\x0b\xa8\xc0\x05\x01\x88\x13")


def main():
    warerec_seeds()
    bytevariant_seeds()
    invoke_seeds()
    caslp15_seeds()
    caslp16_seeds("caslp16_serial", False)
    caslp16_seeds("caslp16_tcp", True)
    decoder_seeds()
    massak_seeds()
    massak_decoder_seeds()
    digi_seeds()
    bizerba_seeds()
    acom_tcp_seeds()
    acom_serial_seeds()
    acom_decoder_seeds()
    shtrih2_serial_seeds()
    shtrih2_udp_seeds()
    shtrih2_decoder_seeds()
    return 0


if __name__ == "__main__":
    sys.exit(main())
