"""The parser against the host interpreter, over every .py file of its
standard library.

The test-only program jeq_parse_dump (built with the C++ tests, never
installed) prints a normalised dump of our tree; the same dump is made here
from the host's `ast`. Two builds of the program may be given:
JEQ_PARSE_DUMP names one from an optimised build, which reads the whole
corpus; the one under JEQ_BUILD_DIR (at tests/cpp/interp/parse/jeq_parse_dump,
the sanitizer build) then reads a fixed slice of it, every SLICE_STEP-th file,
since the sanitizers make a whole pass several times slower. Given only one of
the two, that one reads the whole corpus.
"""

import ast
import functools
import io
import os
import struct
import subprocess
import sys
import sysconfig
import tokenize
import warnings
from pathlib import Path

import pytest

# Messages of rules that our parser deliberately widens: it records any
# expression where a target stands, and `**expr` in a dict comprehension.
WIDENED = (
    "cannot assign to",
    "cannot delete",
    "cannot use assignment expressions with",
    "illegal expression for augmented assignment",
    "only single target",
    "dict unpacking cannot be used",
    "assignment to yield expression not possible",
    "Maybe you meant '==' or ':=' instead of '='?",
    "illegal target for annotation",
)

DROPPED_FIELDS = {"ctx", "kind", "type_comment", "type_ignores"}
ALWAYS_PRINTED = {("Constant", "value"), ("MatchSingleton", "value")}
# Hosts before 3.12 give f-string fields and format specs the range of the
# whole string.
FSTRING_POSITIONS = sys.version_info >= (3, 12)


SLICE_STEP = 8


def dump_program(share):
    """The program that reads `share` ("whole" or "slice") of the corpus."""
    optimised = os.environ.get("JEQ_PARSE_DUMP")
    sanitized = None
    if os.environ.get("JEQ_BUILD_DIR"):
        sanitized = os.path.join(os.environ["JEQ_BUILD_DIR"], "tests/cpp/interp/parse/jeq_parse_dump")
    if share == "whole":
        path = optimised or sanitized
    elif optimised and sanitized:
        path = sanitized
    else:
        pytest.skip("one program is given: it reads the whole corpus")
    if not path or not os.access(path, os.X_OK):
        pytest.skip("jeq_parse_dump is not built (set JEQ_PARSE_DUMP or JEQ_BUILD_DIR)")
    return path


@pytest.fixture(params=["whole", "slice"])
def share(request):
    return request.param


class Normaliser:
    def __init__(self, text):
        self.starts = [0]
        data = text.encode("utf-8")
        i, n = 0, len(data)
        while i < n:
            c = data[i]
            if c == 0x0A or (c == 0x0D and (i + 1 >= n or data[i + 1] != 0x0A)):
                self.starts.append(i + 1)
            i += 1
        self.out = []

    def offset(self, line, col):
        return self.starts[line - 1] + col

    def node(self, n, literal_part=False, in_fstring=False):
        name = type(n).__name__
        out = self.out
        out.append(name + "{")
        first = True
        for field, value in ast.iter_fields(n):
            if field in DROPPED_FIELDS:
                continue
            if name in ("JoinedStr", "TemplateStr") and field == "values":
                # Empty literal parts carry nothing; some 3.12 releases add
                # one after a format spec's trailing field.
                value = [v for v in value if not (isinstance(v, ast.Constant) and v.value == "")]
            if (value is None or value == []) and (name, field) not in ALWAYS_PRINTED:
                continue
            if not first:
                out.append(",")
            first = False
            out.append(field + "=")
            if name in ("JoinedStr", "TemplateStr") and field == "values":
                out.append("[")
                for k, v in enumerate(value):
                    if k:
                        out.append(",")
                    self.value(v, literal_part=isinstance(v, ast.Constant), in_fstring=True)
                out.append("]")
            elif name in ("FormattedValue", "Interpolation") and field == "format_spec":
                self.value(value, in_fstring=True)
            elif name == "FormattedValue" and field == "value" and not FSTRING_POSITIONS:
                # Older hosts parse a field as a parenthesised copy, so a
                # bare tuple there spans the braces.
                self.value(value, literal_part=isinstance(value, ast.Tuple))
            else:
                self.value(value)
        out.append("}")
        if getattr(n, "end_lineno", None) is not None and not literal_part:
            fpos = name in ("FormattedValue", "Interpolation") or (name == "JoinedStr" and in_fstring)
            if FSTRING_POSITIONS or not fpos:
                out.append(
                    "@%d:%d"
                    % (self.offset(n.lineno, n.col_offset), self.offset(n.end_lineno, n.end_col_offset))
                )

    def value(self, v, literal_part=False, in_fstring=False):
        out = self.out
        if isinstance(v, ast.AST):
            self.node(v, literal_part, in_fstring)
        elif isinstance(v, list):
            out.append("[")
            for k, x in enumerate(v):
                if k:
                    out.append(",")
                self.value(x)
            out.append("]")
        elif isinstance(v, str):
            out.append(
                '"'
                + "".join(c if 0x20 <= ord(c) < 0x7F and c not in '"\\' else "\\u{%x}" % ord(c) for c in v)
                + '"'
            )
        elif isinstance(v, bytes):
            out.append(
                'b"' + "".join(chr(c) if 0x20 <= c < 0x7F and c not in b'"\\' else "\\x%02x" % c for c in v) + '"'
            )
        elif isinstance(v, bool) or v is None:
            out.append(repr(v))
        elif v is Ellipsis:
            out.append("...")
        elif isinstance(v, int):
            out.append("int:%d" % v)
        elif isinstance(v, float):
            out.append("float:%016x" % struct.unpack("<Q", struct.pack("<d", v))[0])
        elif isinstance(v, complex):
            out.append("complex:%016x" % struct.unpack("<Q", struct.pack("<d", v.imag))[0])
        else:
            raise TypeError(type(v))


def host_dump(tree, text):
    n = Normaliser(text)
    n.node(tree)
    return "".join(n.out)


def corpus_files():
    root = Path(sysconfig.get_paths()["stdlib"])
    for path in sorted(root.rglob("*.py")):
        if "site-packages" in path.parts or "dist-packages" in path.parts:
            continue
        yield path


def read_text(path):
    data = path.read_bytes()
    try:
        encoding, _ = tokenize.detect_encoding(io.BytesIO(data).readline)
        return data.decode(encoding)
    except (SyntaxError, UnicodeDecodeError, LookupError):
        return None


class Entry:
    """One file of the corpus and what the host makes of it."""

    def __init__(self, path, text, host_parses, host):
        self.path = path
        self.text = text
        self.host_parses = host_parses  # the host's `ast.parse` accepts it
        self.host = host  # ("ok", dump), ("error", message), or None where the host gives up


@functools.lru_cache(maxsize=None)
def corpus():
    """Every readable file whose parse the host completes, in path order;
    made once for every test and share."""
    entries = []
    for path in corpus_files():
        text = read_text(path)
        if text is None:
            continue
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            try:
                tree = ast.parse(text)
            except (SyntaxError, ValueError) as e:
                entries.append(Entry(path, text, False, ("error", str(getattr(e, "msg", e)))))
                continue
            except (RecursionError, MemoryError):
                continue
            try:
                host = ("ok", host_dump(tree, text))
            except (RecursionError, MemoryError):
                host = None
        entries.append(Entry(path, text, True, host))
    assert len(entries) > 100, "the host's standard library was not found"
    return entries


def entries_for(share):
    entries = corpus()
    return entries if share == "whole" else entries[::SLICE_STEP]


def run_dump(program, entries, *options):
    payload = b"".join(b"%d\n" % len(e.text.encode("utf-8")) + e.text.encode("utf-8") for e in entries)
    proc = subprocess.run([program, *options], input=payload, capture_output=True, timeout=600)
    assert proc.returncode == 0, proc.stderr.decode(errors="replace")[-2000:]
    lines = proc.stdout.decode("utf-8", errors="replace").split("\n")
    assert len(lines) >= len(entries), "the dump program stopped early"
    return lines


def first_difference(a, b):
    k = 0
    while k < min(len(a), len(b)) and a[k] == b[k]:
        k += 1
    return "...%s\n   ours: %s\n   host: %s" % (a[max(0, k - 60) : k], a[k : k + 100], b[k : k + 100])


def test_parser_matches_host_on_standard_library(share):
    program = dump_program(share)
    entries = [e for e in entries_for(share) if e.host is not None]
    lines = run_dump(program, entries, *([] if FSTRING_POSITIONS else ["--no-fstring-pos"]))

    failures = []
    for e, line in zip(entries, lines):
        path, (status, host) = e.path, e.host
        ours_ok = line.startswith("OK ")
        if status == "ok" and ours_ok:
            if line[3:] != host:
                failures.append("%s: trees differ\n%s" % (path, first_difference(line[3:], host)))
        elif status == "ok":
            failures.append("%s: host accepts, we reject: %s" % (path, line))
        elif ours_ok and not any(w in host for w in WIDENED):
            failures.append("%s: host rejects (%s), we accept" % (path, host))
    assert not failures, "%d of %d files differ:\n%s" % (len(failures), len(entries), "\n".join(failures[:15]))


def test_source_generator_round_trips_every_expression(share):
    """Each expression under a statement, rendered by the source generator,
    parses back to an equal tree."""
    program = dump_program(share)
    entries = [e for e in entries_for(share) if e.host_parses]
    lines = run_dump(program, entries, "--roundtrip")
    failures = ["%s: %s" % (e.path, line[:400]) for e, line in zip(entries, lines) if not line.startswith("OK ")]
    assert not failures, "%d of %d files:\n%s" % (len(failures), len(entries), "\n".join(failures[:15]))
