"""A small HTTP/1.1 reader and writer with bounds on everything it reads."""

MAX_LINE = 8192
MAX_HEAD = 32768
MAX_HEADERS = 100
REASONS = {
    100: "Continue", 200: "OK", 206: "Partial Content", 400: "Bad Request",
    403: "Forbidden", 404: "Not Found", 405: "Method Not Allowed", 409: "Conflict",
    411: "Length Required", 413: "Payload Too Large", 416: "Range Not Satisfiable",
    431: "Request Header Fields Too Large", 500: "Internal Server Error",
    501: "Not Implemented", 503: "Service Unavailable",
}


class HttpError(Exception):
    """A request that cannot be read; answered with `status`, then the connection
    closes, since where the next request starts is no longer known."""

    def __init__(self, status, text=""):
        super().__init__(status, text)
        self.status, self.text = status, text


class Request:
    def __init__(self, method, target, version, headers):
        self.method, self.target, self.version, self.headers = method, target, version, headers
        connection = headers.get("connection", "").lower()
        if version == "HTTP/1.0":
            self.keep_alive = "keep-alive" in connection
        else:
            self.keep_alive = "close" not in connection

    def content_length(self, limit):
        """The body length, refusing chunked bodies and anything above `limit`."""
        if "transfer-encoding" in self.headers:
            raise HttpError(411, "only bodies with Content-Length are accepted")
        text = self.headers.get("content-length")
        if text is None:
            return 0
        if not text.isdigit() or len(text) > 19:
            raise HttpError(400, "bad Content-Length")
        length = int(text)
        if length > limit:
            raise HttpError(413, "body of %d bytes, at most %d" % (length, limit))
        return length


def _line(rfile):
    line = rfile.readline(MAX_LINE + 1)
    if len(line) > MAX_LINE:
        raise HttpError(431, "line too long")
    return line


class _HeadLines:
    """The lines of a request head as readline gives them, taken from the reader's buffer
    while it holds whole lines (a keep-alive request's head usually comes in one piece), then
    read one by one; done() takes what was used out of the buffer."""

    def __init__(self, rfile):
        self.rfile = rfile
        self.buffered = rfile.peek()
        self.pos = 0

    def next(self):
        if self.buffered is not None:
            end = self.buffered.find(b"\n", self.pos, self.pos + MAX_LINE)
            if end >= 0:
                line = self.buffered[self.pos:end + 1]
                self.pos = end + 1
                return line
            self.done()
        return _line(self.rfile)

    def done(self):
        if self.buffered is not None:
            self.rfile.read(self.pos)
            self.buffered = None


def _whole_head(rfile):
    """The request head when the reader's buffer holds all of it, ends its lines with CRLF
    and keeps within every limit, taken out of the buffer; else None and nothing taken.
    Within the limits the only faults left are those of single lines, which come out in
    line order as read_request's own; any other head goes the line by line way."""
    buffered = rfile.peek()
    end = buffered.find(b"\r\n\r\n", 0, MAX_HEAD)
    if end <= 0 or buffered.startswith(b"\r\n") or buffered.startswith(b"\n"):
        return None
    text = buffered[:end]
    if text.count(b"\n") != text.count(b"\r\n"):
        return None
    lines = text.decode("latin-1").split("\r\n")
    if len(lines) > MAX_HEADERS + 1 or max(map(len, lines)) + 2 > MAX_LINE:
        return None
    rfile.read(end + 4)
    method, target, version = _request_line(lines[0].encode("latin-1"))
    headers = {}
    for line in lines[1:]:
        _add_header(headers, line)
    return Request(method, target, version, headers)


def _request_line(line):
    """Method, target and version of a request line (bytes, line end or not)."""
    try:
        method, target, version = line.decode("ascii").split()
    except (UnicodeDecodeError, ValueError):
        raise HttpError(400, "bad request line")
    if version not in ("HTTP/1.0", "HTTP/1.1"):
        raise HttpError(400, "unsupported version")
    return method, target, version


def _add_header(headers, line):
    """Adds one header line (text, line end or not) to headers by its lower-case name."""
    name, colon, value = line.partition(":")
    if not colon:
        raise HttpError(400, "header line without ':'")
    name, value = name.strip().lower(), value.strip()
    if not name or (name in headers and name == "content-length" and headers[name] != value):
        raise HttpError(400, "bad header line")
    headers[name] = value


def read_request(rfile):
    """The next request head, or None at a clean end of the connection."""
    whole = _whole_head(rfile)
    if whole is not None:
        return whole
    lines = _HeadLines(rfile)
    line = lines.next()
    while line in (b"\r\n", b"\n"):  # stray empty lines between requests are allowed
        line = lines.next()
    if not line:
        return None
    if not line.endswith(b"\n"):
        raise HttpError(400, "connection ended inside the request line")
    method, target, version = _request_line(line)
    headers, total = {}, len(line)
    while True:
        line = lines.next()
        total += len(line)
        if total > MAX_HEAD:
            raise HttpError(431, "head too large")
        if not line.endswith(b"\n"):
            raise HttpError(400, "connection ended inside the head")
        if line in (b"\r\n", b"\n"):
            break
        if len(headers) >= MAX_HEADERS:
            raise HttpError(431, "too many header lines")
        _add_header(headers, line.decode("latin-1"))
    lines.done()
    return Request(method, target, version, headers)


def read_exact(rfile, n):
    data = rfile.read(n)
    if len(data) != n:
        raise ConnectionError("connection ended inside the body")
    return data


def head(status, headers, keep_alive=True):
    lines = ["HTTP/1.1 %d %s" % (status, REASONS.get(status, "Status"))]
    lines += ["%s: %s" % kv for kv in headers]
    lines.append("Connection: %s" % ("Keep-Alive" if keep_alive else "close"))
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")


def response(status, body=b"", headers=(), keep_alive=True, content_type=None):
    hs = list(headers)
    if content_type:
        hs.append(("Content-Type", content_type))
    hs.append(("Content-Length", str(len(body))))
    return head(status, hs, keep_alive) + body
