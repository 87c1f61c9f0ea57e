#!/usr/bin/env python3
"""Writes the seed corpora of the first-generation Штрих-Принт targets into fuzz/corpus/shtrih1_*/,
from the replies of the driver tests: the drivers' input format for shtrih1_serial and shtrih1_udp
(common/DriverFuzz.h), the decoders' for shtrih1_decoders."""
import sys

from make_seeds import (GET_STATUS, PUT_WARE_REC, READ_WARE, READ_WEIGHT, RECORD, SET_LINE, SH_ANSWER, SH_WEIGHT,
                        SILENCE, WRITE_MESSAGE, WRITE_WARE, W, b, data, header, i32, le16, op, sh_datagram, sh_frame,
                        stale, write)

ACK, NAK, ENQ = b"\x06", b"\x15", b"\x05"


def serial_seeds():
    t = "shtrih1_serial"

    def reply(body):
        return data(ACK, sh_frame(body))

    write(t, "read_ware", header() + op(READ_WARE, i32(258), [W, reply(b"\xD0\x00" + le16(4000)), W,
                                                             W, reply(b"\x58\x00" + SH_ANSWER), W]))
    write(t, "write_ware", header() + op(PUT_WARE_REC, le16(len(RECORD)) + RECORD) +
          op(WRITE_WARE, i32(258), [W, reply(b"\xD0\x00" + le16(4000)), W, W, reply(b"\x57\x00")]))
    bad = sh_frame(b"\x39\x00" + SH_WEIGHT + b"\x00")
    bad = bad[:-1] + b(bad[-1] ^ 1)
    write(t, "weight_recovered", header() + op(READ_WEIGHT, b"", [W, data(NAK), W, data(ACK, bad), W, W,
                                                                 data(ACK, sh_frame(b"\x39\x98" + SH_WEIGHT + b"\x00"))]))
    write(t, "weight_nak_twice", header() + op(READ_WEIGHT, b"", [W, data(NAK), W, data(NAK), W, data(NAK)]))
    write(t, "long_length", header() + op(READ_WEIGHT, b"", [W, data(NAK), W, data(ACK, b"\x02\xff\x39\x00"), SILENCE]))
    write(t, "message", header() + op(SET_LINE, b(1, 3) + "Сыр".encode("cp1251")) +
          op(WRITE_MESSAGE, i32(300), [W, reply(b"\xD2\x00\x02"), W, W, reply(b"\x52\x00"), W, W, reply(b"\x52\x87")]))
    write(t, "status", header() + op(GET_STATUS, b"", [stale(b"\x02\x05"), W, data(ACK, sh_frame(b"\x39\x00")), W,
                                                      data(b"\x39"), W, data(NAK)]))


def udp_seeds():
    t = "shtrih1_udp"

    def reply(body):
        return data(sh_datagram(body))

    write(t, "read_ware", header() + op(READ_WARE, i32(258), [W, reply(b"\xD0\x00" + le16(4000)),
                                                             W, data(b"\x03" + sh_datagram(b"\x58\x00" + SH_ANSWER)[1:])]))
    write(t, "write_ware", header() + op(PUT_WARE_REC, le16(len(RECORD)) + RECORD) +
          op(WRITE_WARE, i32(258), [W, reply(b"\xD0\x00" + le16(4000)), W, reply(b"\x57\x00")]))
    write(t, "weight_retried", header() + op(READ_WEIGHT, b"", [W, data(ACK), W, SILENCE]) +
          op(READ_WEIGHT, b"", [W, data(ACK), W, data(b"\x03\x05\x39\x00\x00\x00"), W, data(b"\x02")]))
    write(t, "status", header() + op(GET_STATUS, b"", [stale(b"\x06"), W, data(b"\x0b\xa8\xc0\x05\x01\x88\x13")]) +
          op(GET_STATUS, b"", [W, data(b"\x0b"), data(b"\xa8\xc0\x05\x01\x88\x13")]) +
          op(GET_STATUS, b"", [W, data(NAK)]) + op(GET_STATUS, b"", [W, data(ACK)]))


def decoder_seeds():
    t = "shtrih1_decoders"
    write(t, "weight", b(0) + b"\x39\x98" + SH_WEIGHT + b"\x00")
    write(t, "weight_short", b(0) + b"\x39\x00\xe8\x03")
    write(t, "capacity", b(1) + b"\xD0\x00" + le16(4000))
    write(t, "ware", b(2) + b"\x58\x00" + SH_ANSWER)
    write(t, "ware_short", b(2) + b"\x58\x00" + SH_ANSWER[:79])
    write(t, "lines", b(3) + b"\xD2\x00\x0f")
    write(t, "status", b(4) + b"\x12\x00\x00\x00\x09")
    write(t, "datagram", b(5) + b"\x03\x05\x12\x00\x00\x00\x00")
    write(t, "datagram_short", b(5) + b"\x02")
    write(t, "held_by", b(6) + b"\xa8\xc0\x05\x01\x88\x13")


def main():
    serial_seeds()
    udp_seeds()
    decoder_seeds()
    return 0


if __name__ == "__main__":
    sys.exit(main())
