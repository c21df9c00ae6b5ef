"""The Python reader of meshdup's node table: its rules case by case, then generated tables,
valid and corrupted, against meshdup itself and against the table meshdup loads.

Run with /usr/bin/python3 -m pytest, with python/ on PYTHONPATH. MESHDUP_BINARY and
MESHDUP_TABLE_DUMP_BINARY name the programs (default: the ones in build/); MESHDUP_LONG=1
sweeps far more generated tables.
"""

import os
import pathlib
import random
import subprocess

import numpy as np
import pytest

from meshdup_scan import node_table
from meshdup_scan.node_table import NodeTableError, looks_like_node_table, read_points

BUILD = pathlib.Path(__file__).resolve().parents[2] / "build"
MESHDUP = os.path.abspath(os.environ.get("MESHDUP_BINARY", BUILD / "meshdup"))
TABLE_DUMP = os.path.abspath(os.environ.get("MESHDUP_TABLE_DUMP_BINARY",
                                            BUILD / "tests/meshdup-table-dump"))
LONG = os.environ.get("MESHDUP_LONG") == "1"

HEADER = "head one\nhead two\nhead three\n"   # the count record is line 4
INF = float("inf")
# 1 + 2**-53 lies halfway between 1 and the next double; one more digit puts it just above,
# but only beyond the 40 digits that are kept, so the value read is 1.
ABOVE_HALFWAY = "1.000000000000000111022302462515654042363166809082031251"
ABOVE_HALFWAY_IN_40 = "1.000000000000000111022302462515654042364"


def table(body):
    return (HEADER + body).encode("latin-1")


# (what, the table after its header, the rows read or the error's text)
RULE_CASES = [
    ("blanks, tabs and a comma separate", "1 1 0\n7\t1.5,2.5 \t3.5\n", [[1.5, 2.5, 3.5]]),
    ("a comma with blanks around it", "1 , 2 ,3\n7 , 1 ,2, 3\n9 1 2 3\n", [[1, 2, 3], [1, 2, 3]]),
    ("two commas leave a coordinate at 0.0", "1 1 0\n7 1,,3\n", [[1, 0, 3]]),
    ("a comma at the start is a null label", "1 1 0\n,1 2 3\n", [[1, 2, 3]]),
    ("a slash leaves the rest at 0.0", "1 2 0\n7 5 /\n8 / 9 9 9\n", [[5, 0, 0], [0, 0, 0]]),
    ("a slash in the count record leaves the count at 0", "1 / 5\n7 1 2 3\n", []),
    ("nulls in the count record leave the count at 0", ",,,\n7 1 2 3\n", []),
    ("a repeat count copies a value", "1 2 3\n7 3*2.5\n8 +2*0.5 1\n", [[2.5, 2.5, 2.5], [0.5, 0.5, 1]]),
    ("a repeat count covers the label too", "1 1 0\n2*7 1 2\n", [[7, 1, 2]]),
    ("a count of nulls", "1 1 0\n7 2* 5\n", [[0, 0, 5]]),
    ("copies left at the end of a record are dropped", "1 2 0\n7 1 2 9*3\n8 4 5 6\n",
     [[1, 2, 3], [4, 5, 6]]),
    ("the count from a repeat", "2*2 0\n7 1 2 3\n8 4 5 6\n", [[1, 2, 3], [4, 5, 6]]),
    ("every spelling of one", "1 3 0\n1 1 1. 1.0\n2 1.0E0 1.0D0 1.0e+0\n3 1.0+0 1d0 +1\n",
     [[1, 1, 1], [1, 1, 1], [1, 1, 1]]),
    ("D exponents", "1 1 0\n7 1.5D3 1.5d-3 2D+2\n", [[1500, 0.0015, 200]]),
    ("a sign after the digits starts an exponent", "1 1 0\n7 1.0+3 1.0-3 -92.134361-67.154915\n",
     [[1000, 0.001, -92.134361e-67]]),
    ("a sign exponent in an integer", "1 2+0 0\n7 1 2 3\n8 4 5 6\n", [[1, 2, 3], [4, 5, 6]]),
    ("an integer is truncated", "1 25-1 0\n7 1 2 3\n8 4 5 6\n", [[1, 2, 3], [4, 5, 6]]),
    ("leading zeros and a lone point before digits", "1 1 0\n7 007.50 .25 -0.000125\n",
     [[7.5, 0.25, -0.000125]]),
    ("values spread over lines", "1\n2\n\n 0\n7 1\n\n2\n3 extra\n8 4 5 6\n", [[1, 2, 3], [4, 5, 6]]),
    ("a missing value comes from the next line", "1 2 0\n7 1 2\n8 4 5 6\n9 7 8 9\n",
     [[1, 2, 8], [7, 8, 9]]),
    ("the rest of a record's line is skipped", "1 2 3 4 5\n7 1 2 3 4 5 x/*\n8 4 5 6,x\n",
     [[1, 2, 3], [4, 5, 6]]),
    ("a slash right after the last value ends the record", "1 2 0\n7 1 2 3/\n8 4 5 6/x/ 7\n",
     [[1, 2, 3], [4, 5, 6]]),
    ("a character that cannot continue a number ends it", "1 1 0\n7 1.5.5 2'x\n",
     [[1.5, 0.5, 2]]),
    ("labels may be anything in 32 bits or beyond", "1 3 0\n-5 1 2 3\n99999999999 4 5 6\n"
     + "1" * 60 + " 7 8 9\n", [[1, 2, 3], [4, 5, 6], [7, 8, 9]]),
    ("carriage returns before line feeds", "1 2 0\r\n7 1 2 3\r\n8 4 5 6\r\n",
     [[1, 2, 3], [4, 5, 6]]),
    ("bytes 128 to 255 after the values", "1 1 0\n7 1 2 3\xe9\xff\n",
     [[1, 2, 3]]),
    ("only 40 significant digits count", "1 2 0\n7 " + "1" * 45 + " 0." + "9" * 45
     + " " + ABOVE_HALFWAY + "\n8 " + ABOVE_HALFWAY_IN_40 + " 0 0\n",
     [[float("1" * 40 + "e5"), float("0." + "9" * 40), 1.0], [1 + 2**-52, 0, 0]]),
    ("exponents up to 99999999, leading zeros aside", "1 1 0\n7 1e99999999 1e-99999999 1e0000000002\n",
     [[INF, 0.0, 100]]),
    ("too large is infinite, too small is zero", "1 1 0\n7 1e400 -1.8e308 -1e-400\n",
     [[INF, -INF, -0.0]]),
    ("minus zero is +0.0", "1 1 0\n7 -0 -0.000 -0.0e5\n", [[0.0, 0.0, 0.0]]),
    ("a count beyond 32 bits reads no point", "1 4294967299 0\n7 1 2 3\n", []),
    ("a count of 0 reads no point", "1 0 0\n7 1 2 3\n", []),
    ("a negative count reads no point", "1 -3 0\n7 1 2 3\n", []),
    ("records beyond the count are never read", "1 1 0\n7 1 2 3\nnot a record\n", [[1, 2, 3]]),
    ("a last record without a line feed", "1 1 0\n7 1 2 3", [[1, 2, 3]]),
    ("a repeat count beyond 32 bits counts modulo 2**32", "1 1 0\n7 4294967298*5 6\n",
     [[5, 5, 6]]),
    ("a repeat count that atoi() makes 0 or less gives one value", "1 2 0\n7 2147483648*5 6 8\n"
     "8 " + "9" * 20 + "*1 2 3\n", [[5, 6, 8], [1, 2, 3]]),
    ("after a count that wrapped, the next value must follow on the line", "1 1 0\n7 "
     + "9" * 20 + "*1\n2 3\n", "point record 1 (line 5): invalid number: incomprehensible list input"),
    ("a point in an integer", "1 1 0\n1.0 1 2 3\n",
     "point record 1 (line 5): invalid integer: read unexpected character"),
    ("an exponent letter in an integer", "1 1e1 0\n",
     "count record (line 4): invalid integer: read unexpected character"),
    ("a letter", "1 1 0\n7 1 x 3\n",
     "point record 1 (line 5): invalid number: incomprehensible list input"),
    ("inf is not a number", "1 1 0\n7 inf 2 3\n",
     "point record 1 (line 5): invalid number: incomprehensible list input"),
    ("a lone sign", "1 1 0\n7 1 - 3\n",
     "point record 1 (line 5): invalid number: incomprehensible list input"),
    ("a lone point", "1 1 0\n7 . 2 3\n",
     "point record 1 (line 5): invalid number: incomprehensible list input"),
    ("a carriage return where a value is expected", "1 2 0\r\n7 1 2\r\n3\r\n",
     "point record 1 (line 5): invalid number: incomprehensible list input"),
    ("an empty line of a carriage return", "1 2 0\r\n7 1 2 3\r\n\r\n8 4 5 6\r\n",
     "point record 2 (line 6): invalid number: incomprehensible list input"),
    ("a byte above 127 where a value is expected", "1 1 0\n7 1 \xb02 3\n",
     "point record 1 (line 5): invalid number: incomprehensible list input"),
    ("an asterisk without a count", "1 1 0\n7 *2 2 3\n",
     "point record 1 (line 5): bad repetition count: incomprehensible list input"),
    ("a repeat count of zero", "1 1 0\n7 0*2 2 3\n",
     "point record 1 (line 5): bad repetition count: incomprehensible list input"),
    ("a negative repeat count", "1 1 0\n7 -2*2 3\n",
     "point record 1 (line 5): bad repetition count: incomprehensible list input"),
    ("an asterisk after a complete value", "1 1 0\n7 2*1*2 3\n",
     "point record 1 (line 5): bad repetition count: incomprehensible list input"),
    ("an exponent letter without digits", "1 1 0\n7 1 2 3e\n",
     "point record 1 (line 5): exponent field: incomprehensible list input"),
    ("an exponent sign without digits", "1 1 0\n7 1 2.5+ 3\n",
     "point record 1 (line 5): exponent field: incomprehensible list input"),
    ("an exponent above 99999999", "1 1 0\n7 1e100000000 2 3\n",
     "point record 1 (line 5): exponent field: incomprehensible list input"),
    ("the end of the file within the header", "",
     "count record (line 4): list in: end of file"),
    ("the end of the file within a record", "1 2 0\n7 1 2 3\n8 4 5\n",
     "point record 2 (line 7): list in: end of file"),
    ("the last value of a record ends the file, with records to come", "1 2 0\n7 1 2 3",
     "point record 2 (line 5): read start: end of file"),
    ("fewer records than the count", "1 3 0\n7 1 2 3\n",
     "point record 2 (line 6): list in: end of file"),
    ("a huge count and a short file", "1 2147483647 0\n7 1 2 3\n",
     "point record 2 (line 6): list in: end of file"),
]


@pytest.mark.parametrize("plain_lines", [True, False], ids=["plain lines at once", "every character"])
@pytest.mark.parametrize("body, expected", [case[1:] for case in RULE_CASES],
                         ids=[case[0] for case in RULE_CASES])
def test_rule(body, expected, plain_lines):
    data = table(body)
    if isinstance(expected, str):
        with pytest.raises(NodeTableError) as failure:
            node_table._read_table(data, plain_lines)
        assert str(failure.value) == expected
    else:
        assert_same_bits(node_table._read_table(data, plain_lines), np.array(expected, float).reshape(-1, 3))


@pytest.mark.parametrize("text, record, line, reason", [
    (b"", "header record 2", 1, "read start: end of file"),
    (b"only one line", "header record 2", 1, "read start: end of file"),
    (b"one\ntwo\nthree", "count record", 3, "read start: end of file"),
])
def test_short_header(text, record, line, reason):
    with pytest.raises(NodeTableError) as failure:
        node_table._read_table(text)
    assert (failure.value.record, failure.value.line, failure.value.reason) == (record, line, reason)


def test_header_lines_are_never_examined():
    header = b"1.0 x / * ' \r\xff\x00\n\nTITLE = \"x\" 3*\r\n"
    assert_same_bits(node_table._read_table(header + b"1 1 0\n7 1 2 3\n"), np.array([[1.0, 2, 3]]))


def test_read_points_gives_rows_in_file_order(tmp_path):
    path = tmp_path / "m.dat"
    path.write_bytes(table("1 3 0\n30 0 0 0\n10 1 2 3\n20 -1.5 0 1e-3\n"))
    assert_same_bits(read_points(path), np.array([[0.0, 0, 0], [1, 2, 3], [-1.5, 0, 1e-3]]))


def test_read_points_lets_open_fail(tmp_path):
    with pytest.raises(FileNotFoundError):
        read_points(tmp_path / "missing.dat")
    with pytest.raises(IsADirectoryError):
        read_points(tmp_path)


@pytest.mark.parametrize("batch_bytes", [node_table._PlainRows._BATCH_BYTES, 4096])
def test_tables_beyond_meshdups_capacity(monkeypatch, batch_bytes):
    """60000 points: runs of plain lines of many lengths between records that are not plain,
    parsed in one batch or in many, and plain lines beyond the count, which are never read."""
    monkeypatch.setattr(node_table._PlainRows, "_BATCH_BYTES", batch_bytes)
    rng = random.Random(7)
    expected = [[rng.uniform(-1e3, 1e3) for _ in range(3)] for _ in range(60000)]
    lines = []
    for k, (x, y, z) in enumerate(expected):
        if rng.random() < 0.01:
            lines.append(f"{k},{x!r}\n{y!r}, {z!r}+0")  # a sign exponent: not plain
        else:
            lines.append(f"{k} {x!r} {y!r} {z!r}")
    extra = [f"{k} 1 2 3" for k in range(1000)]
    data = table(f"0 {len(expected)} 0\n" + "\n".join(lines + extra) + "\n")
    assert_same_bits(node_table._read_table(data), np.array(expected))


TECPLOT = b'''TITLE = "bracket"
VARIABLES = "X", "Y", "Z"
ZONE N=3, E=1, DATAPACKING=POINT, ZONETYPE=FETRIANGLE
0.0 0.0 0.0
1.0 0.0 0.0
0.0 1.0 0.0
1 2 3
'''


@pytest.mark.parametrize("start, expected", [
    (pathlib.Path(__file__).resolve().parents[2].joinpath("examples/cube.dat").read_bytes(), True),
    (TECPLOT, False),
    (b"# made by a solver\n\n  variables = x y z\nzone i=2\n0.5 0.5 0.5\n1 1 1\n", False),
    (b"ZONE T=\"only\"\n0.5 0.5 0.5\n", False),
    (b"#!TDV112" + bytes(range(256)), False),
    (b"TITLE = bracket, a node table\nby hand\n\n1 2 3\n1 0 0 0\n2 1 0 0\n", True),
    (b"Zone 3 of the bracket\n\n\n1 1 1\n1 0 0 0\n", True),
    (b"Title: bracket\n\n\n1 1 1\n1 0.0 oops 0\n", True),   # broken, but meshdup's to judge
    (b"", True),
])
def test_looks_like_node_table(tmp_path, start, expected):
    path = tmp_path / "m.dat"
    path.write_bytes(start)
    assert looks_like_node_table(path) is expected


def test_a_table_cut_short_by_the_inspection_still_reads_as_one(tmp_path):
    path = tmp_path / "m.dat"
    path.write_bytes(b"TITLE = long\n\n\n1 1 0\n" + b" " * 70000 + b"1 2 3 4\n")
    assert looks_like_node_table(path)


def assert_same_bits(got, expected):
    assert got.dtype == np.float64 and got.flags.c_contiguous
    assert got.shape == expected.shape
    assert got.view(np.uint64).tolist() == expected.view(np.uint64).tolist()


# Generated tables, against the programs. Each table is read as meshdup reads it, then:
# - when meshdup aborts, its report's first line is the reason NodeTableError gives;
# - when it completes, meshdup-table-dump's rows are the rows read, bit for bit, and meshdup's
#   whole report is the one the rows read give (x87 sums, as meshdup's own decision).

PROMPT = b" Enter the name of the mesh file in quotes\n"
TOLERANCE = np.longdouble(float.fromhex("0x1.b7cdfep-34"))
SPECIAL_TEXTS = ["-0", "-0.0", "-0.0e5", "+0", "0.", ".0", "1e400", "-1e400", "1e-400", "-1e-400",
                 "1e99999999", "1e-99999999", "4.9e-324", "1.7976931348623157e308",
                 ABOVE_HALFWAY, ABOVE_HALFWAY_IN_40, "1" * 45, "0." + "0" * 30 + "1" * 30,
                 "1+3", "1.5-3", "2D0", "2.d-1", "+.5E+1", "5.", ".5", "1*3.5", "3*", "2*-1.5",
                 "4294967298*2", "2147483648*3", "9" * 20 + "*4"]
PLACES = [0.0, -0.0, 1.0, -2.5, 1e-10, 1e300, 5e-324, 123456.789, 1 / 3]


def real_text(rng):
    """One value, in one of the many ways a table may spell it."""
    if rng.random() < 0.15:
        return rng.choice(SPECIAL_TEXTS)
    value = rng.choice(PLACES) if rng.random() < 0.5 else rng.uniform(-100, 100) * 10**rng.randint(-40, 40)
    form = rng.randrange(9)
    if form == 0:
        return repr(value)
    if form == 1:
        return "%.17e" % value
    if form == 2:
        return ("%.17E" % value).replace("E", rng.choice("DdE"))
    if form == 3:
        return ("%.16e" % value).replace("e", "")  # the sign starts the exponent
    if form == 4:
        return "%.6f" % value
    if form == 5:
        return "%.45e" % value  # more digits than are kept
    if form == 6:
        return ("+" if value >= 0 else "-") + "000" + ("%.12g" % abs(value))
    if form == 7:
        return "%.3e" % value
    return "%d" % round(value) if abs(value) < 1e15 else repr(value)


def label_text(rng):
    return rng.choice([str(rng.randint(-999, 99999)), str(rng.randint(1, 9)), "+12", "-0",
                       "99999999999", "2*7", ",", "1e2", "1.0", "1+2"])


def separator(rng, spread):
    choices = [" ", " ", "  ", "\t", ",", ", ", " ,\t", " , "]
    if spread:
        choices += ["\n", " \n\n  ", ",\n"]
    return rng.choice(choices)


def point_record(rng, spread):
    items = [label_text(rng)] + [real_text(rng) for _ in range(3)]
    shape = rng.randrange(12)
    if shape == 0:
        items[1:] = [rng.choice(["2*", "3*", "2*1.5", "4*0", "3*-2.25"]), real_text(rng)]
    elif shape == 1:
        items[rng.randrange(1, 4)] = ""   # a null value between commas
        return ",".join(items)
    elif shape == 2:
        items[rng.randrange(1, 4):] = ["/"]
    text = items[0]
    for item in items[1:]:
        text += separator(rng, spread) + item
    if rng.random() < 0.2:
        text += rng.choice([" junk", ", 9 9", "\t", " 1 2 3", "/", ",", "\xff", " ! note", "x"])
    return text


def count_record(rng, n):
    count = rng.choice([n] * 12 + [n + 1, n - 1, 0, -1, "4294967296", "2*%d" % n, "%d+0" % n])
    return rng.choice(["{} {} {}", "{},{},{}", "  {}\t{} ,{}", "{}\n{}\n{}", ",{},{}", "{} {}\n{}",
                       "{} {} /"]).format(rng.randint(0, 9), count, rng.randint(0, 9))


def random_table(rng):
    """A small table: mostly as exporters write them, with every rule somewhere."""
    eol = "\r\n" if rng.random() < 0.2 else "\n"
    spread = eol == "\n" and rng.random() < 0.3
    header = [rng.choice(["", "node table", "TITLE = x", "1.0 2* /", "\xe9t\xe9 \x80\xff", "'quoted",
                          "\r"]) for _ in range(3)]
    n = rng.randrange(0, 16)
    records = [point_record(rng, spread) if rng.random() < 0.4 else
               " ".join([str(k + 1)] + [real_text(rng) for _ in range(3)]) for k in range(n)]
    if rng.random() < 0.1:
        records.insert(rng.randrange(n + 1), "")   # an empty line between records
    lines = header + [count_record(rng, n)] + records + rng.choice([[], ["after the table"], ["9 9"]])
    text = eol.join(lines) + (eol if rng.random() < 0.9 else "")
    return text.encode("latin-1")


def corrupt(data, rng):
    data = bytearray(data)
    where = rng.randrange(len(data) + 1)
    kind = rng.randrange(5)
    if kind == 0:
        del data[where:]
    elif kind == 1:
        data[where:where] = bytes(rng.randrange(256) for _ in range(3))
    elif kind == 2:
        data[where:where + 1] = bytes([rng.choice(b"/,*.eD+-'x\r0")])
    elif kind == 3:
        data[where:where] = b"\n"
    else:
        del data[where:where + 1]
    return bytes(data)


def run(program, data, directory):
    (directory / "m.dat").write_bytes(data)
    return subprocess.run([program], input=b"'m.dat'\n", cwd=directory, capture_output=True,
                          timeout=60, check=False)


def pair_report(points):
    """meshdup's report for these points: the all-pairs loop, summed in x87 extended."""
    p = points.astype(np.longdouble)
    with np.errstate(invalid="ignore"):
        distance = abs(p[:, None, 0] - p[None, :, 0])
        distance = distance + abs(p[:, None, 1] - p[None, :, 1])
        distance = distance + abs(p[:, None, 2] - p[None, :, 2])
        i, j = np.nonzero(np.triu(distance < TOLERANCE, k=1))
    lines = [b" Point # %d and point # %d are the same\n" % (a + 1, b + 1) for a, b in zip(i, j)]
    return PROMPT + b"".join(lines) + b"\n There is  %d sets of duplicate points\n" % len(lines)


def dumped_rows(stdout):
    rows = [[int(word, 16) for word in line.split()] for line in stdout[len(PROMPT):].splitlines()]
    return np.array(rows, dtype=np.uint64).reshape(-1, 3).view(np.float64)


def reads(data):
    """What each way of reading gives: the rows, or the failure."""
    outcomes = []
    for plain_lines in (True, False):
        try:
            outcomes.append(node_table._read_table(data, plain_lines))
        except NodeTableError as failure:
            outcomes.append(failure)
    return outcomes


@pytest.mark.skipif(np.finfo(np.longdouble).nmant != 63, reason="the report needs x87 extended sums")
def test_generated_tables_read_as_meshdup_reads_them(tmp_path):
    rng = random.Random(20261215)
    compared = {"rows": 0, "failures": 0}
    for number in range(5000 if LONG else 200):
        data = random_table(rng)
        if number % 2:
            data = corrupt(data, rng)
        shown = f"table {number}: {data!r}"
        meshdup = run(MESHDUP, data, tmp_path)
        if meshdup.returncode == 2:
            continue  # a count beyond meshdup's capacity: it reads nothing
        if meshdup.returncode == 0:
            loaded = dumped_rows(run(TABLE_DUMP, data, tmp_path).stdout)
            for outcome in reads(data):
                assert isinstance(outcome, np.ndarray), f"{shown}\n{outcome}"
                assert_same_bits(outcome, loaded)
                assert meshdup.stdout == pair_report(outcome), shown
            compared["rows"] += 1
        else:
            assert meshdup.returncode == -6, f"{shown}\n{meshdup}"
            reason = meshdup.stderr.decode().split("\n")[0]
            for outcome in reads(data):
                assert isinstance(outcome, NodeTableError), shown
                assert outcome.reason == reason, shown
            compared["failures"] += 1
    # Both kinds, in earnest: a generator that drifted into one would test half the reader.
    assert min(compared.values()) > 60, compared
