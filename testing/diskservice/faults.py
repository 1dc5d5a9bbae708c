"""Faults that tests script through the control API.

A protocol fault applies to the next `count` protocol requests that match its `command`
and `uin` (any when absent). What it does, any combination of:
  close_before   close the connection without answering
  close_after    answer, then close the connection
  close_after_run  carry the command out, then close the connection without answering
                 (the answer is lost, as when a connection breaks on its way back)
  hold           keep the answer until /release (or `hold_seconds`, at most 300)
  http_status    answer with this HTTP status and no body
  status         message status N and an answer without body
  no_status      leave out the message-status header
  seq, code, length   put these values into the answer header
  body           hex bytes that replace the answer body
  listing        the listing answer in one of protocol.LISTING_SHAPES
Transfer faults: the next `fail_uploads` uploads are refused with 503, and transfers are
throttled to `throttle` bytes per second (0 for no limit).
"""

import threading

from protocol import LISTING_SHAPES

INT_FIELDS = {"count": (1, 1 << 31), "command": (0, 0xFFFF), "uin": (0, 0xFFFFFFFF),
              "http_status": (100, 599), "status": (0, 0x7FFFFFFF),
              "seq": (0, 0xFFFFFFFF), "code": (0, 0xFFFF), "length": (0, 0xFFFF),
              "hold_seconds": (0, 300)}
FLAG_FIELDS = ("close_before", "close_after", "close_after_run", "hold", "no_status")
MAX_HOLD = 300


def check_fault(doc):
    """The fault as the service keeps it, or ValueError naming what is wrong."""
    if not isinstance(doc, dict):
        raise ValueError("a fault is a JSON object")
    fault = {}
    for name, value in doc.items():
        if name in INT_FIELDS:
            low, high = INT_FIELDS[name]
            if not isinstance(value, int) or isinstance(value, bool) or not low <= value <= high:
                raise ValueError("%s must be an integer from %d to %d" % (name, low, high))
        elif name in FLAG_FIELDS:
            if not isinstance(value, bool):
                raise ValueError("%s must be true or false" % name)
        elif name == "body":
            try:
                bytes.fromhex(value)
            except (TypeError, ValueError):
                raise ValueError("body must be hex text")
        elif name == "listing":
            if value not in LISTING_SHAPES:
                raise ValueError("listing must be one of " + ", ".join(LISTING_SHAPES))
        else:
            raise ValueError("unknown fault field " + name)
        fault[name] = value
    fault.setdefault("count", 1)
    if "listing" in fault:
        fault.setdefault("command", 14)
    return fault


class Faults:
    def __init__(self):
        self.lock = threading.Condition()
        self.pending = []
        self.fail_uploads = 0
        self.throttle = 0
        self.release_generation = 0
        self.held = 0

    def add(self, fault):
        with self.lock:
            self.pending.append(fault)

    def clear(self):
        with self.lock:
            self.pending.clear()
            self.fail_uploads = 0
            self.throttle = 0
            self.release_generation += 1
            self.lock.notify_all()

    def take(self, code, uin):
        """The first pending fault that matches this request, used up once."""
        with self.lock:
            for fault in self.pending:
                if fault.get("command", code) == code and fault.get("uin", uin) == uin:
                    fault["count"] -= 1
                    if fault["count"] == 0:
                        self.pending.remove(fault)
                    return dict(fault)
        return None

    def hold(self, seconds):
        with self.lock:
            generation = self.release_generation
            self.held += 1
            self.lock.notify_all()
            try:
                self.lock.wait_for(lambda: self.release_generation != generation,
                                   timeout=seconds)
            finally:
                self.held -= 1

    def release(self):
        with self.lock:
            self.release_generation += 1
            self.lock.notify_all()

    def take_upload_failure(self):
        with self.lock:
            if self.fail_uploads:
                self.fail_uploads -= 1
                return True
            return False

    def state(self):
        with self.lock:
            return {"pending": [dict(f) for f in self.pending], "held": self.held,
                    "fail_uploads": self.fail_uploads, "throttle": self.throttle}

    def wait_held(self, n, seconds):
        """Lets a test wait until `n` answers are held, instead of sleeping."""
        with self.lock:
            return self.lock.wait_for(lambda: self.held >= n, timeout=seconds)
