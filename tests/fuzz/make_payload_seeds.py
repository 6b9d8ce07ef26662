#!/usr/bin/env python3
"""Writes the seed corpus of the payload fuzzer: payload sequences shaped
like those of real cameras (isochronous packets with 12-byte headers, bulk
payloads), and the edge cases of the header rules.

Input format (see payload_fuzzer.cpp): one byte choosing the frame buffer's
size (0: 64, 1: 1000, 2: 8192, 3: 65536 bytes), then records: op, length
(2 bytes, little-endian), payload bytes; an odd op repeats the payload
(op >> 1) + 1 times, op 0xFF 8192 times.
"""
import os
import struct
import sys

FID, EOF, PTS, SCR, ERR, EOH = 0x01, 0x02, 0x04, 0x08, 0x40, 0x80


def record(payload, repeat_op=0):
    return bytes([repeat_op]) + struct.pack("<H", len(payload)) + payload


def payload(flags, data, header_length=2):
    extra = bytes((0xA0 + i) & 0xFF for i in range(header_length - 2))
    return bytes([header_length, flags]) + extra + data


def iso_frames(frames, packets, data_per_packet):
    out = b""
    for f in range(frames):
        fid = f & 1
        for p in range(packets):
            flags = EOH | PTS | SCR | fid | (EOF if p == packets - 1 else 0)
            data = bytes(((f * 31 + p * 7 + i) & 0xFF) for i in range(data_per_packet))
            out += record(payload(flags, data, 12))
    return out


CAPACITY_64, CAPACITY_1000, CAPACITY_8192, CAPACITY_65536 = b"\x00", b"\x01", b"\x02", b"\x03"

SEEDS = {
    "iso_two_frames": (CAPACITY_8192, iso_frames(2, 8, 200)),
    "iso_empty_packets": (CAPACITY_1000, iso_frames(1, 3, 100) + record(payload(EOH | PTS | SCR, b"", 12)) * 3
                          + iso_frames(1, 3, 100)),
    "missing_eof": (CAPACITY_1000, b"".join(record(payload(f & 1, bytes([f] * 50))) for f in range(6))),
    "bulk_frames": (CAPACITY_65536, b"".join(record(payload(EOH | EOF | (f & 1), bytes([f] * 900)))
                                             for f in range(4))),
    "header_edges": (CAPACITY_64, record(b"")
                     + record(bytes([0, 1, 2, 3]))                  # header length 0
                     + record(bytes([1, EOF, 5]))                   # header length 1
                     + record(bytes([9, EOF, 0, 0]))                # header longer than the payload
                     + record(payload(ERR | EOF | FID, b"xyz"))     # error bit
                     + record(payload(EOF, b""))                    # end of frame without data
                     + record(payload(PTS | SCR | EOF, b"ab", 4))   # fields beyond the header
                     + record(payload(EOF, b"cd"))),
    "metadata": (CAPACITY_64, record(payload(PTS | SCR, b"a", 16)) + record(payload(PTS, b"b", 8))
                 + record(payload(EOF, b"c", 255))),
    # Payloads of 2100 data bytes repeated past the 8192-byte frame buffer,
    # then a frame that fits.
    "frame_overflow": (CAPACITY_8192, record(payload(0, bytes(2100)), 255) + record(payload(EOF, b"end"))
                       + record(payload(FID | EOF, b"next"))),
    # One payload larger than the whole 1000-byte buffer, then one that fits.
    "payload_beyond_buffer": (CAPACITY_1000, record(payload(EOF, bytes(range(256)) * 4))
                              + record(payload(FID | EOF, b"fits"))),
    # 20 payloads of 253 metadata bytes: more than the 4096-byte buffer.
    "metadata_overflow": (CAPACITY_65536, record(payload(0, b"m", 255), 1 | (19 << 1))
                          + record(payload(EOF, b"!", 255))),
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "payloads")
    os.makedirs(out, exist_ok=True)
    for name, (capacity, data) in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(capacity + data)


if __name__ == "__main__":
    main()
