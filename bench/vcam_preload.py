"""For the Python benchmarks that run on the virtual camera: the process
needs umockdev's preload library from its start, and the model's binding."""
import os
import sys
from pathlib import Path
from types import ModuleType

ROOT = Path(__file__).resolve().parents[1]
PRELOAD = "libumockdev-preload.so.0"


def vcam_under_preload() -> ModuleType:
    """The vcam binding; starts this interpreter again with the preload
    first when it is not in place (it must be loaded before anything else)."""
    if PRELOAD not in os.environ.get("LD_PRELOAD", ""):
        env = dict(os.environ, LD_PRELOAD=" ".join(p for p in (PRELOAD, os.environ.get("LD_PRELOAD", "")) if p))
        os.execve(sys.executable, [sys.executable, *sys.argv], env)
    sys.path.insert(0, str(ROOT / "vcam" / "python"))
    import vcam

    return vcam
