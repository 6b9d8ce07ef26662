"""The SDK's own log lines, switched on from Python."""
from __future__ import annotations

import sys

from . import _sdk
from .records import LogLevel

__all__ = ["set_sdk_log"]


def set_sdk_log(level: LogLevel) -> None:
    """Switches the SDK's log: `LogLevel.ERRORS` prints each failure as a line
    "liboskel error [file.cpp:123/function] text", `LogLevel.ALL` adds its
    progress lines, `LogLevel.OFF` silences it (the state at import).

    The SDK writes to the process's standard output through the C library,
    not through `sys.stdout`; Python's buffered output is flushed here so that
    earlier lines come first.
    """
    level = LogLevel(level)
    sys.stdout.flush()
    _sdk.library().oskel_log_register(int(level))
