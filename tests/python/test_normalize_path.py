import pytest

from jeq._native import normalize_path

ACCEPTED = [
    ("a\\b", "a/b"),
    ("a//b/", "a/b"),
    ("./a/../b", "b"),
    ("a/..", "."),
    (".", "."),
    ("./", "."),
    ("./C:/x", "C:/x"),
    ("C:x/y", "C:x/y"),
    ("a\\./b/c", "a/b/c"),
    ("caf\u00e9/\u65e5\u672c", "caf\u00e9/\u65e5\u672c"),
]

REFUSED = [
    ("", "virtual path must not be empty"),
    ("/a", "virtual path must be relative"),
    ("\\a", "virtual path must be relative"),
    ("/a\x00", "virtual path contains a NUL byte"),
    ("a\x00", "virtual path contains a NUL byte"),
    ("a/../../b", "virtual path escapes the workspace root"),
    ("..", "virtual path escapes the workspace root"),
    ("c:/x", "virtual path contains an absolute platform prefix"),
    ("C:", "virtual path contains an absolute platform prefix"),
]


@pytest.mark.parametrize("text,expected", ACCEPTED)
def test_accepted(text, expected):
    assert normalize_path(text) == expected
    assert normalize_path(path=text) == expected


@pytest.mark.parametrize("text,message", REFUSED)
def test_refused(text, message):
    with pytest.raises(ValueError) as info:
        normalize_path(text)
    assert str(info.value) == message


@pytest.mark.parametrize("bad", [3, b"a", None, ["a"]])
def test_non_str_names_the_parameter(bad):
    with pytest.raises(TypeError) as info:
        normalize_path(bad)
    assert "path" in str(info.value)
    assert getattr(info.value, "__notes__", []) == ["while processing 'path'"]


def test_lone_surrogate_is_refused_with_a_note():
    with pytest.raises(UnicodeEncodeError) as info:
        normalize_path("a\udcff")
    assert info.value.__notes__ == ["while processing 'path'"]


@pytest.mark.parametrize(
    "args,kwargs",
    [((), {}), (("a", "b"), {}), ((), {"paths": "a"}), (("a",), {"path": "a"})],
)
def test_bad_arity(args, kwargs):
    with pytest.raises(TypeError):
        normalize_path(*args, **kwargs)
