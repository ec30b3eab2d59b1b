import inspect
import threading

import pytest

import jeq
import jeq._native as n

EXCEPTIONS = [
    "JeqRuntimeError",
    "JeqExecutionError",
    "JeqStateError",
    "JeqStaleError",
    "JeqRecoveryError",
    "JeqInternalError",
]
ENUMS = ["RunMode", "HookScope", "ReceiptDetail"]
CLASSES = [
    "ExecutionBudget", "RunRequest", "NodeSummary", "CanonicalChange", "EffectSummary", "ReviewContent",
    "RequestEvent", "CommitPreparation", "HookDecision", "HookDecisionRecord", "Receipt", "CommitResolution",
    "RecoveryReport", "Runtime",
]
FUNCTIONS = ["version", "engine_kind", "normalize_path"]


def test_version_and_exports_in_exec_order():
    assert n.__version__ == "0.5.0"
    assert n.version() == "0.5.0"
    assert jeq.__version__ == "0.5.0"
    assert n.__all__ == ["__version__", *EXCEPTIONS, *ENUMS, *CLASSES, *FUNCTIONS]
    for name in n.__all__:
        assert getattr(jeq, name) is getattr(n, name)


def test_module_doc():
    assert n.__doc__ == "Native implementation module imported as `jeq._native`."


def test_engine_kind_is_a_fixed_lowercase_word():
    kind = n.engine_kind()
    assert kind == n.engine_kind()
    assert kind.isascii() and kind.isalpha() and kind.islower()


@pytest.mark.parametrize("name", EXCEPTIONS)
def test_exception_classes(name):
    cls = getattr(n, name)
    assert cls.__module__ == "_native"
    assert cls.__name__ == name
    if name == "JeqRuntimeError":
        assert cls.__bases__ == (RuntimeError,)
        assert cls.__doc__ == "Base exception for typed native JEQ failures."
    else:
        assert cls.__bases__ == (n.JeqRuntimeError,)
    with pytest.raises(n.JeqRuntimeError):
        raise cls("boom")


def test_exception_hierarchy_and_docs():
    assert issubclass(n.JeqStaleError, n.JeqRuntimeError)
    assert issubclass(n.JeqRuntimeError, RuntimeError)
    assert not issubclass(n.JeqStaleError, n.JeqStateError)
    assert n.JeqStaleError.__doc__ == "Host dependencies changed after virtual execution."
    assert n.JeqInternalError.__doc__ == "A contained internal panic or invariant failure."


MEMBERS = [
    ("RunMode", "PREVIEW", 0),
    ("RunMode", "AUTO", 1),
    ("HookScope", "REVIEW_REQUIRED", 0),
    ("HookScope", "ALL_REQUESTS", 1),
    ("ReceiptDetail", "COMPACT", 0),
    ("ReceiptDetail", "FULL", 1),
]


@pytest.mark.parametrize("cls_name,member,value", MEMBERS)
def test_enum_members(cls_name, member, value):
    cls = getattr(n, cls_name)
    m = getattr(cls, member)
    assert m is getattr(cls, member)
    assert type(m) is cls
    assert repr(m) == f"{cls_name}.{member}"
    assert int(m) == value and type(int(m)) is int
    assert m == value and not (m != value)
    assert m != value + 1
    with pytest.raises(TypeError):
        hash(m)


@pytest.mark.parametrize("cls_name", ENUMS)
def test_enum_classes(cls_name):
    cls = getattr(n, cls_name)
    assert cls.__module__ == "builtins"
    assert cls.__qualname__ == cls_name
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    with pytest.raises((TypeError, AttributeError)):
        cls.AUTO = 5
    assert not hasattr(cls.__dict__, "__iter__") or list(vars(cls)).count("name") == 0


def test_enum_comparisons():
    RunMode, ReceiptDetail = n.RunMode, n.ReceiptDetail
    assert RunMode.AUTO == 1
    assert RunMode.AUTO == True  # noqa: E712
    assert RunMode.PREVIEW == 0
    assert not (RunMode.AUTO == 1.0)
    assert not (RunMode.PREVIEW == ReceiptDetail.COMPACT)
    assert RunMode.PREVIEW != ReceiptDetail.COMPACT
    assert RunMode.PREVIEW != 5
    assert RunMode.PREVIEW != -1
    assert not (RunMode.AUTO == "1")
    assert not (RunMode.AUTO == 2**70)
    assert RunMode.AUTO != RunMode.PREVIEW
    with pytest.raises(TypeError):
        RunMode.PREVIEW < RunMode.AUTO
    with pytest.raises(TypeError):
        {RunMode.AUTO: 1}

    class Index:
        def __index__(self):
            return 1

    assert RunMode.AUTO == Index()


def test_enums_have_no_name_value_or_iteration():
    for attr in ("name", "value"):
        assert not hasattr(n.RunMode.AUTO, attr)
    with pytest.raises(TypeError):
        iter(n.RunMode)


def test_functions_belong_to_native_module():
    for name in FUNCTIONS:
        assert getattr(n, name).__module__ == "_native"
    assert str(inspect.signature(n.normalize_path)) == "(path)"
    assert str(inspect.signature(n.version)) == "()"
    assert str(inspect.signature(n.engine_kind)) == "()"
    assert "native facade" in n.version.__doc__


def test_enum_members_under_threads():
    seen = []

    def worker():
        for _ in range(1000):
            seen.append(n.HookScope.ALL_REQUESTS)

    threads = [threading.Thread(target=worker) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(m is n.HookScope.ALL_REQUESTS for m in seen)
