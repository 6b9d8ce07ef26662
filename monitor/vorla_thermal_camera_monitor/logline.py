"""One line per event on standard error, fit for journald.

Under systemd (JOURNAL_STREAM set) a line carries no time of its own, since
the journal stamps it, and begins with a `<N>` priority that journald reads;
in a terminal it begins with the local time.
"""
from __future__ import annotations

import os
import sys
import threading
import time
from typing import TextIO

__all__ = ["LogLine", "ERR", "WARNING", "NOTICE", "INFO"]

ERR, WARNING, NOTICE, INFO = 3, 4, 5, 6


class LogLine:
    def __init__(self, stream: TextIO | None = None, journal: bool | None = None) -> None:
        self._stream = stream
        self._journal = "JOURNAL_STREAM" in os.environ if journal is None else journal
        self._lock = threading.Lock()

    def __call__(self, text: str, priority: int = INFO) -> None:
        # One line, whatever the text holds: a newline inside would split an
        # event over two journal entries.
        text = " ".join(text.split())
        line = f"<{priority}>{text}" if self._journal else f"{time.strftime('%Y-%m-%d %H:%M:%S')} {text}"
        stream = self._stream if self._stream is not None else sys.stderr
        with self._lock:
            try:
                stream.write(line + "\n")
                stream.flush()
            except (OSError, ValueError):
                pass  # a closed stderr must not end the monitor
