#!/usr/bin/env python3
"""Writes the seed corpora of the stream control and status fuzzers from the
configuration descriptors of the virtual camera's profiles (corpus/descriptors):
answers and status packets shaped like those of real cameras, and the edge
cases of the rules (short answers, zero frame size, unknown originators).

Stream control input (see stream_ctrl_fuzzer.cpp): received count, error flag,
34 answer bytes, configuration descriptor.
Status input (see status_fuzzer.cpp): actual length, buffer length, callbacks
set, 32 buffer bytes, configuration descriptor.
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DESCRIPTORS = os.path.join(HERE, "corpus", "descriptors")
PROFILES = {"thermal": "profile_0", "mjpeg": "profile_2", "uvc11": "profile_3",
            "frame_based": "profile_5", "xu_pins": "profile_8"}


def config(name):
    with open(os.path.join(DESCRIPTORS, PROFILES[name]), "rb") as f:
        return f.read()


def stream_ctrl(hint=1, fmt=1, frame=1, interval=400000, frame_size=196608,
                payload=3072, clock=48000000, tail=(3, 1, 1, 1)):
    return (struct.pack("<HBBIHHHHHII", hint, fmt, frame, interval, 0, 0, 0, 0, 0,
                        frame_size, payload)
            + struct.pack("<I", clock) + bytes(tail))


def ctrl_seed(received, answer, profile, error=False):
    return bytes([received & 0xFF, 0x80 if error else 0]) + answer + config(profile)


def status_seed(packet, profile, callbacks=3, actual=None, length=32):
    actual = len(packet) if actual is None else actual
    return (bytes([actual & 0xFF, length, callbacks]) + packet.ljust(32, b"\0")[:32]
            + config(profile))


def main(out):
    ctrl_dir = os.path.join(out, "stream_ctrl")
    status_dir = os.path.join(out, "status")
    os.makedirs(ctrl_dir, exist_ok=True)
    os.makedirs(status_dir, exist_ok=True)
    ctrl = {
        "uvc10_whole": ctrl_seed(26, stream_ctrl(), "thermal"),
        "uvc10_zero_frame_size": ctrl_seed(26, stream_ctrl(frame_size=0, payload=0), "thermal"),
        "uvc10_empty": ctrl_seed(0, stream_ctrl(), "thermal"),
        "uvc10_stall": ctrl_seed(9, stream_ctrl(), "thermal", error=True),
        "uvc11_whole": ctrl_seed(34, stream_ctrl(), "uvc11"),
        "uvc11_answers_26": ctrl_seed(26, stream_ctrl(), "uvc11"),
        "uvc11_answers_30": ctrl_seed(30, stream_ctrl(), "uvc11"),
        "uvc11_answers_10": ctrl_seed(10, stream_ctrl(), "uvc11"),
        "uvc11_unknown_frame": ctrl_seed(34, stream_ctrl(fmt=9, frame=9, frame_size=0), "uvc11"),
        "mjpeg_second_frame": ctrl_seed(26, stream_ctrl(frame=2, interval=333333, frame_size=0),
                                        "mjpeg"),
        "frame_based_y16": ctrl_seed(34, stream_ctrl(fmt=2, frame=1, frame_size=0), "frame_based"),
    }
    status = {
        "pu_change": status_seed(bytes([1, 2, 0, 2, 0, 7, 8]), "thermal"),
        "ct_change": status_seed(bytes([1, 1, 0, 4, 0, 1, 2, 3, 4]), "thermal"),
        "xu_change": status_seed(bytes([1, 3, 0, 1, 0, 9]), "thermal"),
        "short_control": status_seed(bytes([1, 2, 0, 2]), "thermal"),
        "event_1": status_seed(bytes([1, 2, 1, 2, 0, 7]), "thermal"),
        "originator_0": status_seed(bytes([1, 0, 0, 2, 0, 7]), "thermal"),
        "button": status_seed(bytes([2, 1, 0, 1]), "thermal"),
        "short_button": status_seed(bytes([2, 1, 0]), "thermal"),
        "type_3": status_seed(bytes([3, 1, 0, 1, 0]), "thermal"),
        "overlong_count": status_seed(bytes([1, 2, 0, 2, 0, 7, 8]), "thermal", actual=100,
                                      length=7),
        "negative_count": status_seed(bytes([1, 2, 0, 2, 0]), "thermal", actual=-1),
        "xu_pins_selector": status_seed(bytes([1, 5, 0, 1, 0, 1]), "xu_pins"),
        "xu_pins_media_terminal": status_seed(bytes([1, 7, 0, 1, 0, 1]), "xu_pins"),
        "full_buffer": status_seed(bytes([1, 2, 0, 2, 0]) + bytes(range(27)), "thermal"),
    }
    for name, data in ctrl.items():
        with open(os.path.join(ctrl_dir, name), "wb") as f:
            f.write(data)
    for name, data in status.items():
        with open(os.path.join(status_dir, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "corpus"))
