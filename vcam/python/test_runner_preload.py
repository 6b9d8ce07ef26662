"""Which umockdev preload the runner picks on each machine: from the lines
`ldconfig -p` prints on an x86-64 PC and on a 64-bit ARM board, each with
the 32-bit libraries of its family beside its own."""

import pytest

from vorla_thermal_camera_virtual import runner

X86_64_LISTING = """\
1234 libs found in cache `/etc/ld.so.cache'
\tlibumockdev.so.0 (libc6,x86-64) => /lib/x86_64-linux-gnu/libumockdev.so.0
\tlibumockdev-preload.so.0 (libc6) => /lib/i386-linux-gnu/libumockdev-preload.so.0
\tlibumockdev-preload.so.0 (libc6,x86-64) => /lib/x86_64-linux-gnu/libumockdev-preload.so.0
\tlibumockdev-preload.so (libc6,x86-64) => /lib/x86_64-linux-gnu/libumockdev-preload.so
\tlibc.so.6 (libc6,x86-64, OS ABI: Linux 3.2.0) => /lib/x86_64-linux-gnu/libc.so.6
"""
AARCH64_LISTING = """\
987 libs found in cache `/etc/ld.so.cache'
\tlibumockdev-preload.so.0 (libc6,hard-float) => /lib/arm-linux-gnueabihf/libumockdev-preload.so.0
\tlibumockdev-preload.so.0 (libc6,AArch64) => /lib/aarch64-linux-gnu/libumockdev-preload.so.0
\tlibumockdev.so.0 (libc6,AArch64) => /lib/aarch64-linux-gnu/libumockdev.so.0
\tlibc.so.6 (libc6,AArch64, OS ABI: Linux 3.7.0) => /lib/aarch64-linux-gnu/libc.so.6
"""
FEDORA_AARCH64_LISTING = """\
\tlibumockdev-preload.so.0 (libc6,AArch64) => /lib64/libumockdev-preload.so.0
"""

CASES = [
    # name, listing, machine, preloads picked
    ("x86-64 PC", X86_64_LISTING, "x86_64", ["/lib/x86_64-linux-gnu/libumockdev-preload.so.0"]),
    ("ARM board", AARCH64_LISTING, "aarch64", ["/lib/aarch64-linux-gnu/libumockdev-preload.so.0"]),
    ("ARM board, Fedora", FEDORA_AARCH64_LISTING, "aarch64", ["/lib64/libumockdev-preload.so.0"]),
    ("x86-64 PC, only an ARM listing", AARCH64_LISTING, "x86_64", []),
    ("ARM board, only an x86-64 listing", X86_64_LISTING, "aarch64", []),
    ("machine of unknown tag", X86_64_LISTING + AARCH64_LISTING, "riscv64", []),
    ("no umockdev", "\tlibc.so.6 (libc6,AArch64) => /lib/aarch64-linux-gnu/libc.so.6\n", "aarch64", []),
]


@pytest.mark.parametrize("listing, machine, picked", [case[1:] for case in CASES], ids=[case[0] for case in CASES])
def test_preload_is_the_one_of_the_machine_architecture(listing, machine, picked):
    assert [str(path) for path in runner.preloads_listed(listing, machine)] == picked


@pytest.mark.parametrize("machine, first", [("x86_64", ["/usr/lib/x86_64-linux-gnu", "/lib/x86_64-linux-gnu"]),
                                            ("aarch64", ["/usr/lib/aarch64-linux-gnu", "/lib/aarch64-linux-gnu"]),
                                            ("riscv64", [])])
def test_library_folders_are_the_machine_own_then_the_plain_ones(machine, first):
    assert runner.library_dirs(machine) == [*first, "/usr/lib64", "/usr/local/lib", "/usr/lib"]


def test_preload_found_through_the_listing_of_this_machine(monkeypatch, tmp_path):
    """find_preload runs ldconfig, keeps the machine's own line and returns a
    file that exists, ahead of the folders it would otherwise search."""
    preload = tmp_path / "aarch64-linux-gnu" / runner.PRELOAD
    preload.parent.mkdir()
    preload.write_bytes(b"")
    listing = AARCH64_LISTING.replace("/lib/aarch64-linux-gnu", str(preload.parent))

    class Done:
        stdout = listing

    monkeypatch.setattr(runner.platform, "machine", lambda: "aarch64")
    monkeypatch.setattr(runner.subprocess, "run", lambda *args, **kwargs: Done())
    assert runner.find_preload() == str(preload)
