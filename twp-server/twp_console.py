"""Console output for twp-server that never holds up the event loop.

Design: lines are handed to a bounded queue and written by a thread of their
own. A terminal that is scrolled back, a pipe nobody reads or a stopped pager
then only stalls that thread; when the queue is full, further lines are dropped
and counted, and the count is written ahead of the next lines that get through.

Text that comes from a unit (its serial number, replies, markers) goes through
`shown()` first, so no control character, escape sequence or line break a unit
sends reaches the terminal as such.
"""

import collections
import re
import sys
import threading
import unicodedata

# Printable ASCII that needs no quoting in a summary field.
_PLAIN = re.compile(r"[A-Za-z0-9._:+/-]*\Z")


def shown(text):
    """Text as it may be printed: control, format and separator characters
    (C0, C1, bidi overrides, line separators, lone surrogates) as \\uXXXX."""
    if isinstance(text, (bytes, bytearray)):
        text = bytes(text).decode("utf-8", errors="backslashreplace")
    out = []
    for ch in text:
        if ch == "\\" or unicodedata.category(ch) in ("Cc", "Cf", "Cs", "Co", "Cn", "Zl", "Zp"):
            out.append("\\\\" if ch == "\\" else f"\\u{ord(ch):04x}" if ord(ch) < 0x10000
                       else f"\\U{ord(ch):08x}")
        else:
            out.append(ch)
    return "".join(out)


def field(text):
    """A value for a `key=value` field: as it is when plain, else quoted."""
    text = text if isinstance(text, str) else str(text)
    return text if _PLAIN.match(text) else '"' + shown(text).replace('"', '\\"') + '"'


class Console:
    """Writes lines to a stream from a thread; put() never blocks."""

    def __init__(self, stream=None, limit=20000):
        self.stream = stream if stream is not None else sys.stdout.buffer
        self.limit = limit
        self.lines = collections.deque()
        self.cond = threading.Condition()
        self.dropped = 0
        self.writing = False
        self.broken = False
        self.thread = threading.Thread(target=self._run, name="console", daemon=True)
        self.thread.start()

    def put(self, text):
        with self.cond:
            if self.broken:
                return
            if len(self.lines) >= self.limit:
                self.dropped += 1
                return
            self.lines.append(text)
            self.cond.notify_all()

    def _run(self):
        while True:
            with self.cond:
                while not self.lines:
                    self.cond.wait()
                batch = list(self.lines)
                self.lines.clear()
                dropped, self.dropped = self.dropped, 0
                self.writing = True
            data = "".join(line + "\n" for line in batch)
            if dropped:
                data = (f"twp-server: {dropped} console lines dropped "
                        "(the output was not read)\n") + data
            try:
                self.stream.write(data.encode("utf-8", errors="backslashreplace"))
                self.stream.flush()
            except (OSError, ValueError):
                # A closed terminal or pipe: the server goes on without a console.
                with self.cond:
                    self.broken = True
                    self.lines.clear()
            with self.cond:
                self.writing = False
                self.cond.notify_all()

    def flush(self, timeout=1.0):
        """Waits, for at most `timeout` seconds, until every line is written."""
        with self.cond:
            self.cond.wait_for(lambda: self.broken or (not self.lines and not self.writing),
                               timeout)
