"""The classes of the binding as a new user meets them: construction,
representations, argument errors with their notes."""

import inspect

import pytest

import jeq
from jeq import (
    CommitPreparation,
    ExecutionBudget,
    HookDecision,
    HookScope,
    JeqStateError,
    Receipt,
    RecoveryReport,
    RequestEvent,
    RunMode,
    RunRequest,
    Runtime,
)

def test_classes_name_no_module():
    for name in jeq._native.__all__[10:24]:
        cls = getattr(jeq, name)
        assert (cls.__module__, cls.__qualname__) == ("builtins", name)


@pytest.mark.parametrize("cls", [Receipt, RequestEvent, HookDecision, RecoveryReport, Runtime, CommitPreparation])
def test_native_only_classes_cannot_be_called_or_subclassed(cls):
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


def test_open_signature():
    assert str(inspect.signature(Runtime.open)) == (
        "(workspace, *, data_directory=None, policy='balanced', worker_path=None, hook_id=None, "
        "hook_scope=None, review_content_bytes=0)"
    )


def test_request_and_budget_reprs():
    assert repr(RunRequest("print('hi')")) == "RunRequest(code_bytes=11, mode=Preview, detail=Compact)"
    assert repr(RunRequest("é", mode=RunMode.AUTO)) == "RunRequest(code_bytes=2, mode=Auto, detail=Compact)"
    assert repr(ExecutionBudget()) == (
        "ExecutionBudget(max_duration_ms=1000, max_memory_bytes=268435456, max_os_calls=10000, "
        "max_read_bytes=67108864, max_write_bytes=67108864)"
    )
    r = RunRequest("x", mode=RunMode.AUTO, budget=ExecutionBudget(max_duration_ms=1500))
    assert r.mode is RunMode.AUTO
    assert r.budget is not r.budget
    assert r.budget.max_duration_ms == 1500 and r.budget.max_program_bytes == 1048576


@pytest.mark.parametrize("value", [-1, 2**64])
def test_budget_cap_out_of_range_is_an_overflow_with_its_note(value):
    with pytest.raises(OverflowError) as info:
        ExecutionBudget(max_os_calls=value)
    assert info.value.__notes__ == ["while processing 'max_os_calls'"]


def test_budget_edges_and_type_errors():
    assert ExecutionBudget(max_os_calls=2**64 - 1).max_os_calls == 2**64 - 1
    assert ExecutionBudget(max_os_calls=0).max_os_calls == 0
    with pytest.raises(TypeError):
        ExecutionBudget(10)
    with pytest.raises(TypeError):
        RunRequest("x", mode=1)
    with pytest.raises(AttributeError):
        RunRequest("x").code = "y"


BAD_CALLS = [
    (lambda: RunRequest("\ud800"), UnicodeEncodeError, "code"),
    (lambda: RunRequest(b"x"), TypeError, "code"),
    (lambda: HookDecision.approve(5), TypeError, "reason"),
    (lambda: Runtime.open(5), TypeError, "workspace"),
    (lambda: Runtime.open(".", hook_scope=1), TypeError, "hook_scope"),
    (lambda: Runtime.open(".", review_content_bytes=-1), OverflowError, "review_content_bytes"),
]


@pytest.mark.parametrize("call,exc,param", BAD_CALLS)
def test_bad_arguments_raise_before_native_work(call, exc, param):
    with pytest.raises(exc) as info:
        call()
    assert info.value.__notes__ == [f"while processing '{param}'"]


def test_hook_decisions():
    HookDecision.follow_policy()
    HookDecision.review(feedback="")
    with pytest.raises(TypeError):
        HookDecision.approve()
