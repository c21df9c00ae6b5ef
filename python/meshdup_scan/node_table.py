"""meshdup's own node table, read as meshdup reads it, at any size.

The table is three header lines, a count record of three integers (the second is the number of
points), then one record per point: an integer label and x, y, z. meshdup reads it with the
list-directed input of its run-time library (libf2c), so that library's rules are the format:
commas, null values, a slash, repeat counts, D exponents, a sign that starts an exponent, values
spread over lines, the rest of a record's line skipped. This module follows those rules
character by character, and takes lines of the common plain layout many at a time with numpy,
where the result is the same by construction.

A table that meshdup ends with its fatal I/O report raises NodeTableError, whose text gives the
record, the line the reader was on, and the report's reason:
    point record 12 (line 16): invalid number: incomprehensible list input
A file that cannot be opened or read raises OSError, as Python's open() does.
"""

import io
import re

import numpy as np

__all__ = ["NodeTableError", "is_node_table", "looks_like_node_table", "read_points",
           "table_points"]

_EOF = -1
_BLANK, _TAB, _NEWLINE = ord(" "), ord("\t"), ord("\n")
_COMMA, _SLASH, _STAR, _POINT = ord(","), ord("/"), ord("*"), ord(".")
_PLUS, _MINUS, _ZERO, _NINE = ord("+"), ord("-"), ord("0"), ord("9")
_SIGNS = (_PLUS, _MINUS)
_EXPONENT_LETTERS = tuple(b"EeDd")

_HEADER_RECORDS = 3
_MAX_DIGITS = 40            # significant digits the library keeps; later ones are ignored
_MAX_EXPONENT = 99999999    # the largest exponent it accepts as written
_INT_MIN, _INT_MAX = -2**31, 2**31 - 1
_LONG_MAX = 2**63 - 1       # strtol's ceiling, under the repeat count's atoi()

# The library's error codes and their messages; end of file has no code of its own.
_INCOMPREHENSIBLE = "incomprehensible list input"
_UNEXPECTED_CHARACTER = "read unexpected character"
_END_OF_FILE = "end of file"


class NodeTableError(Exception):
    """A table that meshdup would end with its fatal I/O report.

    record: "header record 2", "count record" or "point record 12"; line: the 1-based line of
    the file the reader was on when it failed; reason: the report's first line, as
    "<context>: <message>" ("list in: end of file").
    """

    def __init__(self, record, line, reason):
        super().__init__(record, line, reason)
        self.record, self.line, self.reason = record, line, reason

    def __str__(self):
        return f"{self.record} (line {self.line}): {self.reason}"


class _Failure(Exception):
    """The run-time library's fatal report, before it is tied to a record."""

    def __init__(self, context, message):
        super().__init__(f"{context}: {message}")


class _Unit:
    """The mesh file as the library reads it: a character at a time, one character of
    push-back, and the unit's end-of-file flag, which fails every READ started after it."""

    def __init__(self, data):
        self.data = data
        self.pos = 0
        self.at_end = False        # the unit has met the end of the file
        self.read_met_end = False  # the current READ has
        self.last = 0              # where the last character was read, for the line number

    def getc(self):
        if self.at_end:
            return _EOF
        if self.pos < len(self.data):
            self.last = self.pos
            self.pos += 1
            return self.data[self.last]
        self.at_end = self.read_met_end = True
        self.last = len(self.data)
        return _EOF

    def ungetc(self, ch):
        if ch != _EOF:
            self.pos -= 1

    def line(self):
        return self.data.count(b"\n", 0, self.last) + 1

    def start_read(self):
        if self.at_end:
            raise _Failure("read start", _END_OF_FILE)
        self.read_met_end = False

    def end_read(self):
        """The rest of the line is skipped unread, whatever the READ left on it."""
        if not self.at_end:
            ch = self.getc()
            while ch not in (_NEWLINE, _EOF):
                ch = self.getc()


def _is_digit(ch):
    return _ZERO <= ch <= _NINE


def _c_int(value):
    """value as C's conversion to a 32-bit int keeps it: its low 32 bits, signed."""
    return (value + 2**31) % 2**32 - 2**31


def _stored_integer(value):
    """A number read into a 32-bit integer item: truncated, and the most negative integer when
    beyond the range, as meshdup stores it on every machine."""
    if not _INT_MIN <= value <= _INT_MAX:
        return _INT_MIN
    return int(value)


class _ListRead:
    """One list-directed READ statement: its repeat count, its slash, the value being copied."""

    def __init__(self, unit):
        self.unit = unit
        self.count = 0           # copies of the current value still to give; 0: read a new one
        self.have_value = False  # False: the current value is null, the item keeps its content
        self.value = 0.0
        self.ended = False       # a slash ended the READ

    def item(self, integer):
        """The next item: its new value, or None when it keeps its previous content."""
        unit = self.unit
        if self.ended:
            return None
        if unit.read_met_end:
            raise _Failure("list in", _END_OF_FILE)
        if self.count == 0:
            self.have_value = False
            while True:
                ch = unit.getc()
                if ch == _EOF:
                    raise _Failure("list in", _END_OF_FILE)
                if ch in (_BLANK, _TAB, _NEWLINE):
                    continue
                if ch == _SLASH:
                    self.ended = True
                    return None
                if ch == _COMMA:
                    return None
                unit.ungetc(ch)
                break
        self.number(integer)
        # After a value: blanks and tabs, then one comma, unless more copies are still to come.
        ch = unit.getc()
        while ch in (_BLANK, _TAB):
            ch = unit.getc()
        if ch != _COMMA or self.count > 1:
            unit.ungetc(ch)
        if self.count > 0:
            self.count -= 1
        if not self.have_value:
            return None
        return _stored_integer(self.value) if integer else self.value

    def number(self, integer):
        """A value, with its repeat count if it has one; nothing while copies remain."""
        unit = self.unit
        if self.count > 0:
            return
        self.count = 1
        self.have_value = False
        starred = False
        while True:
            negative, zeros, digits, exponent, ch = _integer_part(unit)
            if ch != _STAR or starred:
                break
            if not digits or exponent or negative:
                raise _Failure("bad repetition count", _INCOMPREHENSIBLE)
            self.count = _c_int(min(int(digits), _LONG_MAX))
            starred = True
        have_number = zeros  # leading zeros are not kept as digits, but they make a number
        if ch == _POINT:
            if integer:
                raise _Failure("invalid integer", _UNEXPECTED_CHARACTER)
            ch = unit.getc()
            if not digits:
                while ch == _ZERO:
                    have_number += 1
                    exponent -= 1
                    ch = unit.getc()
            while _is_digit(ch):
                if len(digits) < _MAX_DIGITS:
                    digits.append(ch)
                    exponent -= 1
                ch = unit.getc()
        have_number += len(digits)
        # A sign starts an exponent even with no digits before it; a letter only after digits.
        if ch in _SIGNS or (have_number and ch in _EXPONENT_LETTERS):
            if ch not in _SIGNS:
                if integer:
                    raise _Failure("invalid integer", _UNEXPECTED_CHARACTER)
                ch = unit.getc()
            written, ch = _exponent(unit, ch)
            exponent += written
        unit.ungetc(ch)
        if digits:
            have_number += 1
            self.value = _decimal_value(negative, digits, exponent)
        else:
            self.value = 0.0  # a minus sign with only zeros gives +0.0
        if have_number:
            self.have_value = True
        elif not (ch in (_COMMA, _SLASH) or (starred and ch in (_BLANK, _TAB, _NEWLINE))):
            raise _Failure("invalid number", _INCOMPREHENSIBLE)


def _integer_part(unit):
    """An optional sign and the digits before any decimal point: (negative, how many leading
    zeros, the significant digits kept, the power of ten of the digits beyond them, the next
    character)."""
    ch = unit.getc()
    negative = ch == _MINUS
    if ch in _SIGNS:
        ch = unit.getc()
    zeros = 0
    while ch == _ZERO:
        zeros += 1
        ch = unit.getc()
    digits = bytearray()
    beyond = 0
    while _is_digit(ch):
        if len(digits) < _MAX_DIGITS:
            digits.append(ch)
        else:
            beyond += 1
        ch = unit.getc()
    return negative, zeros, digits, beyond, ch


def _exponent(unit, ch):
    """The exponent from its optional sign on: (its value, the next character)."""
    below = ch == _MINUS
    if ch in _SIGNS:
        ch = unit.getc()
    if not _is_digit(ch):
        raise _Failure("exponent field", _INCOMPREHENSIBLE)
    written = ch - _ZERO
    ch = unit.getc()
    while _is_digit(ch):
        written = 10 * written + ch - _ZERO
        if written > _MAX_EXPONENT:
            raise _Failure("exponent field", _INCOMPREHENSIBLE)
        ch = unit.getc()
    return (-written if below else written), ch


def _decimal_value(negative, digits, exponent):
    """The nearest double to the digits kept, as the platform's strtod gives it; Python's
    float() rounds the same decimal number correctly too, infinities and signed zeros alike."""
    while digits[-1] == _ZERO:
        digits.pop()
        exponent += 1
    text = ("-" if negative else "") + digits.decode() + (f"e{exponent}" if exponent else "")
    return float(text)


_COUNT_RECORD = (True, True, True)            # True: an integer item, False: a real one
_POINT_RECORD = (True, False, False, False)   # the label, then x, y and z


def _read_record(unit, integers):
    """One READ: the new value of each item, None where the item keeps its content."""
    unit.start_read()
    statement = _ListRead(unit)
    values = [statement.item(integer) for integer in integers]
    unit.end_read()
    return values


def _skip_record(unit):
    unit.start_read()
    unit.end_read()


def _in_record(unit, record, read):
    try:
        return read()
    except _Failure as failure:
        raise NodeTableError(record, unit.line(), str(failure)) from None


def _read_count(unit):
    """Skips the header and reads the count record: the number of point records to read."""
    for k in range(1, _HEADER_RECORDS + 1):
        _in_record(unit, f"header record {k}", lambda: _skip_record(unit))
    _, npoint, _ = _in_record(unit, "count record", lambda: _read_record(unit, _COUNT_RECORD))
    return npoint or 0  # a null value or a slash leaves it at 0


# The plain layout: a whole point record on its own line; blanks, tabs or one comma between
# values; reals of at most 40 digits, so none is cut, with exponents of two digits, so none
# overflows or underflows; after z, if anything, a character that ends a number and printable
# text. A READ that starts on such a line takes from each value what float() takes, with D read
# as E, and skips the rest of the line; only -0 differs, which the table holds as +0.0.
_SEPARATOR = rb"(?:[ \t]*,[ \t]*|[ \t]+)"
_LABEL = rb"[+-]?[0-9]+"
_REAL = rb"[+-]?(?:[0-9]{1,20}(?:\.[0-9]{0,20})?|\.[0-9]{1,20})(?:[EeDd][+-]?0*[0-9]{1,2})?"
_REST = rb"(?:[ \t,\r/][\t\r\x20-\x7e]*)?\n"
_PLAIN_LINE = rb"[ \t]*" + _LABEL + (_SEPARATOR + _REAL) * 3 + _REST
# At most a few hundred lines a match: a regular expression keeps what it needs to backtrack.
_PLAIN_LINES = re.compile(rb"(?:" + _PLAIN_LINE + rb"){0,512}")
# Commas and carriage returns separate, as does a slash that ends a record right after z.
_NOT_IN_FLOAT_TEXT = b",\r/Dd"
_AS_FLOAT_TEXT = bytes.maketrans(_NOT_IN_FLOAT_TEXT, b"   ee")


def _plain_lines(data, pos, most):
    """Some of the plain lines from pos on, at most most of them: (how many, where they end)."""
    end = _PLAIN_LINES.match(data, pos).end()
    taken = data.count(b"\n", pos, end)
    if taken <= most:
        return taken, end
    for _ in range(most):  # the table ends before the plain lines do
        pos = data.index(b"\n", pos) + 1
    return most, pos


class _PlainRows:
    """Plain lines waiting for numpy's parser, which takes them some megabytes at a time: the
    copies it needs stay small, in memory already in use."""

    _BATCH_BYTES = 1 << 22

    def __init__(self, data, points):
        self.data, self.points = data, points
        self.lines = []  # (start, end) in the file, (first row, rows) in the table
        self.size = 0

    def add(self, start, end, first, rows):
        self.lines.append((start, end, first, rows))
        self.size += end - start
        if self.size >= self._BATCH_BYTES:
            self.parse()

    def parse(self):
        if not self.lines:
            return
        view = memoryview(self.data)
        text = b"".join(view[start:end] for start, end, _, _ in self.lines)
        if any(byte in text for byte in _NOT_IN_FLOAT_TEXT):
            text = text.translate(_AS_FLOAT_TEXT)
        values = np.loadtxt(io.BytesIO(text), dtype=np.float64, usecols=(1, 2, 3), ndmin=2)
        values += 0.0  # -0.0 + 0.0 is +0.0
        done = 0
        for _, _, first, rows in self.lines:
            self.points[first:first + rows] = values[done:done + rows]
            done += rows
        self.lines, self.size = [], 0


def _read_table(data, plain_lines=True):
    """The points of the table in data; plain_lines=False reads every record character by
    character, which the tests compare with the fast reading of plain lines."""
    unit = _Unit(data)
    npoint = _read_count(unit)
    if npoint <= 0:
        return np.zeros((0, 3))
    # Every READ but the last ends at a line feed, so a short file cannot make a huge table.
    points = np.zeros((min(npoint, data.count(b"\n", unit.pos) + 1), 3))
    plain = _PlainRows(data, points)
    i = 0
    while i < npoint:
        if plain_lines:
            taken, end = _plain_lines(data, unit.pos, npoint - i)
            if taken:
                plain.add(unit.pos, end, i, taken)
                unit.pos = end
                i += taken
                continue
        _, x, y, z = _in_record(unit, f"point record {i + 1}",
                                lambda: _read_record(unit, _POINT_RECORD))
        points[i] = [0.0 if v is None else v for v in (x, y, z)]  # rows start at 0.0
        i += 1
    plain.parse()
    return points


def read_points(path):
    """The points of meshdup's node table at path, as meshdup loads them: an (n, 3) float64
    array whose row k is the (k+1)-th point record. Raises NodeTableError where meshdup would
    end with its fatal I/O report, and OSError when the file cannot be read."""
    with open(path, "rb") as f:
        return table_points(f.read())


def table_points(data):
    """The points of the table whose bytes are data, as read_points gives them."""
    return _read_table(data)


_INSPECTED_BYTES = 1 << 16
_TECPLOT_BINARY = b"#!TDV"
# Records that open a Tecplot file, in any case: TITLE, VARIABLES and FILETYPE take "=", ZONE
# stands alone or before its parameters.
_TECPLOT_OPENING = re.compile(
    rb"[ \t]*(?:(?:TITLE|VARIABLES|FILETYPE)[ \t]*=|ZONE(?![^ \t\r\n]))", re.IGNORECASE)


def looks_like_node_table(path):
    """Whether the .dat file at path is meshdup's node table: is_node_table of its start."""
    with open(path, "rb") as f:
        return is_node_table(f.read(_INSPECTED_BYTES))


def is_node_table(data):
    """Whether a .dat file, whose bytes (or first 64 KiB at least) are data, is meshdup's node
    table rather than Tecplot, which shares the extension. The table's three header lines are
    free text, so they decide nothing alone. The file is Tecplot when it starts with Tecplot's binary mark, or when its first line that
    is neither blank nor a '#' comment opens a Tecplot record (TITLE =, VARIABLES =, FILETYPE =,
    ZONE) and its first 64 KiB do not read as a table: header, count record and first point
    record, by meshdup's rules. So a table whose header begins "TITLE = ..." stays a table; a
    Tecplot file with three keyword lines and only integers in its first four values of data
    would pass for one (and read as such)."""
    start = data[:_INSPECTED_BYTES]
    if start.startswith(_TECPLOT_BINARY):
        return False
    if not _TECPLOT_OPENING.match(_first_meaningful_line(start)):
        return True
    return _starts_as_node_table(start, whole=len(start) < _INSPECTED_BYTES)


def _first_meaningful_line(text):
    for line in text.split(b"\n"):
        if line.strip() and not line.lstrip().startswith(b"#"):
            return line
    return b""


def _starts_as_node_table(start, whole):
    unit = _Unit(start)
    try:
        if _read_count(unit) > 0:
            _in_record(unit, "point record 1", lambda: _read_record(unit, _POINT_RECORD))
    except NodeTableError:
        return not whole and unit.at_end  # cut short by the inspection, not by the file
    return True
