"""The binding driven through the test extension: result conversion from
encoded values, the failure table of the native-call shell, containment and
the GIL released around native work."""

import re
import sys
import threading
import time
from datetime import timezone
from pathlib import PurePosixPath

import pytest

from testhooks_support import V, hooks  # noqa: I001  (skips without the extension)

import jeq


@pytest.fixture
def rt(ws):
    return hooks.open_in_process(ws)


def test_the_extension_returns_the_modules_own_classes(rt):
    assert type(rt) is jeq.Runtime
    assert type(rt.preview("1")) is jeq.Receipt
    with pytest.raises(jeq.JeqInternalError):
        hooks.throw_inside(rt)


def test_depth_guard():
    assert hooks.nested_lists(199, 7) == nested_python(199, 7)
    with pytest.raises(RuntimeError) as info:
        hooks.nested_lists(200, 7)
    assert str(info.value) == "Max output depth exceeded"
    assert type(info.value) is RuntimeError


DEEP_HEADER = "from collections import namedtuple\nP = namedtuple('P', 'a')\n"
DEEP_WRAPS = {
    "lists": "[v]",
    "tuples": "(v,)",
    "dicts": "{'k': v}",
    "mixed": "[v] if i % 4 == 0 else (v,) if i % 4 == 1 else {i: v} if i % 4 == 2 else P(v)",
}


@pytest.mark.parametrize("shape", sorted(DEEP_WRAPS))
def test_results_within_the_depth_limit_reach_the_host(rt, ws, shape):
    """Through a worker and in-process alike: 150 levels arrive whole, 201
    levels or more are refused with the depth error."""

    def program(levels):
        return DEEP_HEADER + f"v = 0\nfor i in range({levels - 1}):\n    v = {DEEP_WRAPS[shape]}\nv\n"

    env = {}
    exec(DEEP_HEADER + f"v = 0\nfor i in range(149):\n    v = {DEEP_WRAPS[shape]}\n", env)
    for runtime in (jeq.Runtime.open(ws), rt):
        assert runtime.preview(program(150)).result == env["v"]
        for levels in (201, 500):
            with pytest.raises(jeq.JeqExecutionError) as info:
                runtime.preview(program(levels))
            assert str(info.value) == "Python result depth exceeds converter limit: 201 > 200"


def nested_python(depth, leaf):
    value = leaf
    for _ in range(depth):
        value = [value]
    return value


@pytest.mark.parametrize("n", [10**999 + 7, -(10**999 + 7), 2**63, -(2**63) - 1, 2**64])
def test_big_integers_are_exact(n):
    assert hooks.convert(V.big(n)) == n


def test_named_tuples_dates_paths():
    vi = hooks.convert(V.named_tuple("sys.version_info", ["major", "minor"], [V.int(3), V.int(12)]))
    assert type(vi).__name__ == "version_info" and type(vi).__module__ == "sys"
    assert tuple(vi) == (3, 12) and vi.minor == 12
    two = hooks.convert(V.list(*[V.named_tuple("P", ["x"], [V.int(1)])] * 2))
    assert type(two[0]) is not type(two[1])
    assert hooks.convert(V.date_time(2024, 5, 6, offset=0)).tzinfo is timezone.utc
    assert hooks.convert(V.time_zone()) is timezone.utc
    assert hooks.date_time(2024, 5, 6, offset=0, name="UTC").tzinfo.tzname(None) == "UTC"
    assert hooks.date_time(2024, 5, 6).tzinfo is None
    with pytest.raises(TypeError) as info:
        hooks.date_time(2024, 5, 6, name="UTC")
    assert str(info.value) == "invalid Tesk datetime: timezone name without offset"
    assert hooks.convert(V.path("a/b.txt")) == PurePosixPath("a/b.txt")


def test_exception_values():
    key = hooks.convert(V.exception("KeyError", "k"))
    assert type(key) is KeyError and key.args == ("k",)
    assert hooks.convert(V.exception("ValueError")).args == ("",)
    assert type(hooks.convert(V.exception("UnicodeDecodeError", "x"))) is ValueError
    pattern = hooks.convert(V.exception("re.PatternError", "p"))
    expected = re.PatternError if sys.version_info >= (3, 13) else re.error
    assert type(pattern) is expected
    exit_value = hooks.convert(V.exception("SystemExit", "bye"))
    assert isinstance(exit_value, SystemExit)


SHELL_TABLE = [
    (10, None, ValueError),
    (3, None, jeq.JeqExecutionError),
    (9, None, jeq.JeqExecutionError),
    (5, None, jeq.JeqStateError),
    (6, None, jeq.JeqStateError),
    (13, None, jeq.JeqStateError),
    (14, None, jeq.JeqStateError),
    (15, None, jeq.JeqStateError),
    (12, None, jeq.JeqRecoveryError),
    (2, "recovery_required", jeq.JeqRecoveryError),
    (2, "recovery_conflict", jeq.JeqRecoveryError),
    (2, "stale", jeq.JeqStaleError),
    (2, "store", jeq.JeqStateError),
    (2, "refused_by_host", jeq.JeqRuntimeError),
    (2, None, jeq.JeqRuntimeError),
    (11, None, jeq.JeqRuntimeError),
    (16, None, jeq.JeqRuntimeError),
    (17, None, jeq.JeqRuntimeError),
    (18, None, jeq.JeqRuntimeError),
    (19, None, jeq.JeqRuntimeError),
    (20, None, jeq.JeqRuntimeError),
    (21, None, jeq.JeqRuntimeError),
    (22, None, jeq.JeqRuntimeError),
    (23, None, jeq.JeqRuntimeError),
    (24, None, jeq.JeqRuntimeError),
    (25, None, jeq.JeqRuntimeError),
    (26, None, jeq.JeqRuntimeError),
    (27, None, jeq.JeqRuntimeError),
]


@pytest.mark.parametrize("kind,variant,cls", SHELL_TABLE)
def test_native_failures_map_by_kind(rt, kind, variant, cls):
    with pytest.raises(cls) as info:
        hooks.fail_with(rt, kind, variant)
    assert type(info.value) is cls
    if kind == 2 and variant == "stale":
        assert str(info.value) == "transaction dependencies are stale (1 conflict(s))"


def test_a_contained_fault_leaves_the_runtime_usable(rt):
    with pytest.raises(jeq.JeqInternalError) as info:
        hooks.throw_inside(rt)
    assert str(info.value) == "native JEQ panicked; the unwind was contained at the Python boundary"
    assert rt.preview("40 + 2").result == 42


def test_other_threads_run_during_a_native_call(rt):
    ticks = []
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.005)

    t = threading.Thread(target=tick)
    t.start()
    try:
        hooks.sleep_inside(rt, 200)
    finally:
        stop.set()
        t.join()
    assert len(ticks) >= 5


def test_tracebacks_match_the_worker_and_compile_failures_differ(rt, ws):
    program = "def f():\n    raise ValueError('bad')\nf()\n"
    with pytest.raises(jeq.JeqExecutionError) as pooled:
        jeq.Runtime.open(ws).preview(program)
    with pytest.raises(jeq.JeqExecutionError) as local:
        rt.preview(program)
    assert str(local.value) == str(pooled.value)
    with pytest.raises(jeq.JeqExecutionError) as info:
        rt.preview("x = (")
    assert str(info.value).startswith("Tesk Compile failure: ")


def assert_sealed(proxy, other):
    """A proxy neither orders, hashes nor makes new instances of its type."""
    for op in (lambda: proxy < other, lambda: hash(proxy), lambda: type(proxy)()):
        with pytest.raises(TypeError):
            op()


def test_class_instance_proxies():
    a = hooks.convert(V.instance("Point", b"a" * 16, {"x": V.int(1), "y": V.int(2)}))
    b = hooks.convert(V.instance("Point", b"b" * 16, {"x": V.int(1), "y": V.int(2)}))
    assert repr(a) == "TeskClassProxy(name='Point', attributes={'x': 1, 'y': 2})"
    assert type(a).__module__ == "corvane_tesk" and type(a).__qualname__ == "TeskClassProxy"
    assert a == b and not (a != b) and a != 5
    assert a.id.bytes == b"a" * 16 and a.attributes is a.attributes
    assert_sealed(a, b)
    a.attributes["z"] = 3
    assert repr(a) == "TeskClassProxy(name='Point', attributes={'x': 1, 'y': 2, 'z': 3})"
    assert a != b


def test_class_type_proxies():
    a = hooks.convert(V.class_type("Config", b"t" * 16, {"limit": V.int(3), "name": V.str("x")}, dataclass=True))
    assert repr(a) == "TeskClassTypeProxy(name='Config', attributes={'limit': 3, 'name': 'x'})"
    assert type(a).__module__ == "corvane_tesk" and type(a).__qualname__ == "TeskClassTypeProxy"
    assert (a.name, a.is_dataclass, a.id.bytes) == ("Config", True, b"t" * 16)
    assert a.attributes == {"limit": 3, "name": "x"} and a.attributes is a.attributes
    # A class is its identity: the same id is the same class whatever it carries.
    same = hooks.convert(V.class_type("Renamed", b"t" * 16, {}))
    other = hooks.convert(V.class_type("Config", b"u" * 16, {"limit": V.int(3), "name": V.str("x")}, dataclass=True))
    assert a == same and not (a != same)
    assert a != other and not (a == other)
    # Neither an instance proxy with the same name nor any other value is equal.
    instance = hooks.convert(V.instance("Config", b"t" * 16, {}, class_id=b"t" * 16))
    assert a != instance and instance != a and a != "Config"
    assert hooks.convert(V.class_type("Empty", b"e" * 16, {}, origin=2)).attributes == {}
    assert_sealed(a, same)
    with pytest.raises(AttributeError):
        a.name = "other"
    # Nested in a container and as a class attribute of another class.
    inner = V.class_type("Inner", b"i" * 16, {})
    outer = hooks.convert(V.list(V.class_type("Outer", b"o" * 16, {"kind": inner})))
    assert outer[0].attributes["kind"].name == "Inner"


def test_class_and_type_results(rt, ws):
    """A class defined in the sandbox arrives as its repr, its instances as
    proxies, builtin types as the Python types, and a type without a Python
    counterpart is refused. Classes are run through a worker only: defining
    one in-process with this extension loaded beside the module crashes the
    process today (both carry the interpreter, and the two copies meet)."""
    header = "class C:\n    def __init__(self):\n        self.x = 1\n"
    pooled = jeq.Runtime.open(ws)
    assert pooled.preview(header + "C").result == "<class 'C'>"
    assert pooled.preview(header + "[type(C()), {'k': C}]").result == ["<class 'C'>", {"k": "<class 'C'>"}]
    proxy = pooled.preview(header + "C()").result
    assert type(proxy).__qualname__ == "TeskClassProxy"
    assert (proxy.name, proxy.is_dataclass, proxy.attributes) == ("C", False, {"x": 1})
    for runtime in (pooled, rt):
        assert runtime.preview("[int, str, ValueError]").result == [int, str, ValueError]
        with pytest.raises(jeq.JeqExecutionError) as info:
            runtime.preview("[1, object]")
        assert str(info.value) == 'Tesk type object "object" has no faithful Python projection'


def test_file_handles():
    converted = hooks.convert(V.file_handle("a.txt", "rb", 5))
    assert (converted.mode, converted.readable, converted.writable, converted.position) == ("rb", True, False, 5)
    handle = type(converted)
    assert handle.__module__ == "corvane_tesk"
    fh = handle("a.txt", "rb")
    assert repr(fh) == "TeskFileHandle(path='a.txt', mode='rb')"
    assert (fh.binary, fh.readable, fh.writable) == (True, True, False)
    assert (handle("a", "a").readable, handle("a", "a").writable) == (False, True)
    for mode, message in [
        ("r+", "update modes ('+') are not yet supported"),
        ("", "Must have exactly one of create/read/write/append mode and at most one plus"),
        ("rw", "must have exactly one of create/read/write/append mode"),
    ]:
        with pytest.raises(ValueError) as info:
            handle("a", mode)
        assert str(info.value) == message
    with pytest.raises(OverflowError):
        handle("a", "rb", position=2**64)
    with pytest.raises(TypeError):
        handle("a", "rb", 0)
