#!/usr/bin/env python3
"""Make a wheel built by another interpreter the wheel of one CPython version.

scripts/build-wheel.sh compiles the module for every CPython version with
one build tool interpreter, which names the wheel after itself. This
rewrites the copy it is given, in place of the original:

- the file name and WHEEL's tag: cpXY-cpXY-<platform>;
- METADATA's Requires-Python: ==X.Y.*, so that pip and indexes that read
  it say which version this file is for;
- RECORD, with every file's digest and size.

It refuses a wheel whose module file is not named for that version, so that
a mislabelled wheel cannot be made.

Usage: wheel_for_python.py WHEEL X.Y PLATFORM OUTDIR
"""
import base64
import hashlib
import re
import sys
import zipfile
from pathlib import Path


def record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def retarget(wheel: Path, version: str, platform: str, outdir: Path) -> Path:
    match = re.fullmatch(r"3\.(\d+)", version)
    if not match:
        raise SystemExit(f"{version}: not a CPython 3 version (3.X)")
    tag = f"cp3{match.group(1)}"
    name_parts = wheel.name[:-len(".whl")].split("-")
    if len(name_parts) != 5:
        raise SystemExit(f"{wheel.name}: not a wheel file name (name-version-python-abi-platform)")
    distribution, dist_version = name_parts[:2]
    target = outdir / f"{distribution}-{dist_version}-{tag}-{tag}-{platform}.whl"
    suffix = f".cpython-3{match.group(1)}-"

    with zipfile.ZipFile(wheel) as source:
        members = [(info, source.read(info)) for info in source.infolist()]
    modules = [info.filename for info, _ in members
               if "/" not in info.filename and info.filename.endswith(".so")]
    if not modules or not all(suffix in module for module in modules):
        raise SystemExit(f"{wheel.name}: module file(s) {modules} are not named for CPython {version}")

    dist_info = f"{distribution}-{dist_version}.dist-info"
    rewritten = []
    for info, data in members:
        if info.filename == f"{dist_info}/RECORD":
            continue
        if info.filename == f"{dist_info}/WHEEL":
            # A header block: a blank line would end it before the tag.
            lines = [line for line in data.decode().splitlines() if line and not line.startswith("Tag: ")]
            lines.append(f"Tag: {tag}-{tag}-{platform}")
            data = ("\n".join(lines) + "\n").encode()
        elif info.filename == f"{dist_info}/METADATA":
            text = data.decode()
            if not re.search(r"^Requires-Python: .*$", text, flags=re.M):
                raise SystemExit(f"{wheel.name}: METADATA has no Requires-Python line")
            text = re.sub(r"^Requires-Python: .*$", f"Requires-Python: =={version}.*", text, count=1, flags=re.M)
            data = text.encode()
        rewritten.append((info, data))

    record = [record_line(info.filename, data) for info, data in rewritten]
    record.append(f"{dist_info}/RECORD,,")
    outdir.mkdir(parents=True, exist_ok=True)
    partial = target.with_suffix(".partial")
    with zipfile.ZipFile(partial, "w", compression=zipfile.ZIP_DEFLATED) as out:
        for info, data in rewritten:
            out.writestr(info, data, compress_type=zipfile.ZIP_DEFLATED)
        out.writestr(f"{dist_info}/RECORD", "\n".join(record) + "\n")
    partial.replace(target)
    if target != wheel:
        wheel.unlink()
    return target


if __name__ == "__main__":
    if len(sys.argv) != 5:
        raise SystemExit(__doc__)
    print(retarget(Path(sys.argv[1]), sys.argv[2], sys.argv[3], Path(sys.argv[4])))
