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


def clocked(flags, data, stc):
    """A payload with a 12-byte header: PTS, and SCR with clock `stc`."""
    return bytes([12, EOH | PTS | SCR | flags, 1, 2, 3, 4]) + struct.pack("<I", stc) + b"\x00\x00" + data


def clocked_frames(faults, packets=6):
    """One frame of `packets` payloads per entry of `faults`, each payload
    with a clock of its own; an entry lists (fault, payload) pairs flat."""
    out, stc = b"", 100
    for f, marks_flat in enumerate(faults):
        marks = dict(zip(marks_flat[0::2], marks_flat[1::2]))
        marks = {v: k for k, v in marks.items()}
        for p in range(packets):
            stc += 1
            flags = (f & 1) | (EOF if p == packets - 1 else 0)
            data = bytes(((f * 31 + p * 7 + i) & 0xFF) for i in range(40))
            fault = marks.get(p)
            if fault == "error":
                flags |= ERR
            one = clocked(flags, data, stc)
            if fault == "cut":
                out += record(bytes([40]) + one[1:12])
            elif fault == "lost":
                out += bytes([0xFE, 0, 0])
            elif fault == "halt":
                out += bytes([0xFC, 0, 0])
                break
            else:
                out += record(one, {"twice": 3, "thrice": 5}.get(fault, 0))  # op 3: twice, op 5: three times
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
    # Payloads with a clock reference of their own: one sent twice (then
    # three times) inside a frame, one lost to the error bit, a header
    # longer than its packet, a packet lost on the bus (op 0xFE) and a halt
    # (op 0xFC), each in a frame of its own.
    "repeats_and_losses": (CAPACITY_8192, clocked_frames(
        [[], ["twice", 2], ["thrice", 1], ["error", 3], ["cut", 2], ["lost", 1], ["halt", 2],
         ["twice", 0, "error", 2], ["lost", 5], []])),
    # Losses at a frame boundary: the last payload of a frame lost on the
    # bus (the next frame may have lost its first), and an error payload
    # with the next frame's ID in the middle of a frame.
    "losses_at_frame_boundaries": (CAPACITY_1000, record(clocked(0, b"a1", 1)) + bytes([0xFE, 0, 0])
                                   + record(clocked(FID, b"b1", 2)) + record(clocked(FID | EOF, b"b2", 3))
                                   + record(clocked(0, b"c1", 4)) + record(clocked(ERR | FID, b"d0", 5))
                                   + record(clocked(FID, b"d1", 6)) + record(clocked(FID | EOF, b"d2", 7))
                                   + record(clocked(0, b"e1", 8)) + record(clocked(ERR | FID, b"??", 9))
                                   + record(clocked(EOF, b"e2", 10)) + record(clocked(FID | EOF, b"f", 11))),
    # A clock reference that stands still: equal headers over other data,
    # then a payload equal to the one before, which is data from then on.
    "clock_stands_still": (CAPACITY_1000, record(clocked(0, b"ab", 7)) + record(clocked(0, b"cd", 7))
                           + record(clocked(0, b"cd", 7)) + record(clocked(EOF, b"ef", 8))),
    # The payload that ended a frame comes again, but only after a payload
    # without a header that carried data: not twice in a row, so it is data
    # of the next frame (which it ends); right after that it is a copy.
    "closing_payload_after_another": (CAPACITY_64, record(payload(EOF, b"AAAA", 3)) + record(b"\x00BBBB")
                                      + record(payload(EOF, b"AAAA", 3)) * 2),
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
