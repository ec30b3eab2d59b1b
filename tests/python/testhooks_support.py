"""The test extension `_jeq_testhooks` (built by scripts/test, never
installed) and a small writer of encoded exchange values for it."""

import os
import sys

import pytest

_dir = os.environ.get("JEQ_TESTHOOKS_DIR")
if not _dir:
    pytest.skip("the test extension is built by scripts/test (JEQ_TESTHOOKS_DIR)", allow_module_level=True)
sys.path.insert(0, _dir)
import _jeq_testhooks as hooks  # noqa: E402
from wire import ld as _ld, uint as _uint  # noqa: E402

__all__ = ["hooks", "V"]


class V:
    """Encoded TeskObject message bodies, one kind member each."""

    @staticmethod
    def int(n):
        return _uint(5, (n << 1) ^ (n >> 63))

    @staticmethod
    def big(n):
        magnitude = abs(n).to_bytes((abs(n).bit_length() + 7) // 8 or 1, "big")
        return _ld(6, _uint(1, 1 if n < 0 else 0) + _ld(2, magnitude))

    @staticmethod
    def str(text):
        return _ld(8, text)

    @staticmethod
    def list(*items):
        return _ld(11, b"".join(_ld(1, item) for item in items))

    @staticmethod
    def named_tuple(type_name, fields, values):
        body = _ld(1, type_name) + b"".join(_ld(2, f) for f in fields) + b"".join(_ld(3, v) for v in values)
        return _ld(13, body)

    @staticmethod
    def exception(name, message=None):
        return _ld(22, _ld(1, name) + (_ld(2, message) if message is not None else b""))

    @staticmethod
    def date_time(year, month, day, offset=None, name=None):
        body = _uint(1, year) + _uint(2, month) + _uint(3, day)
        if offset is not None:
            body += _uint(8, offset)
        if name is not None:
            body += _ld(9, name)
        return _ld(19, body)

    @staticmethod
    def time_zone(offset=0, name=None):
        return _ld(21, (_uint(1, offset) if offset else b"") + (_ld(2, name) if name is not None else b""))

    @staticmethod
    def instance(name, instance_id, attrs, class_id=b"c" * 16, dataclass=False):
        """A sandbox class instance: `attrs` maps attribute names to encoded values."""
        head = _ld(1, name) + _ld(2, _ld(1, class_id)) + _uint(3, 2) + _uint(4, 1 if dataclass else 0)
        pairs = b"".join(_ld(1, _ld(1, V.str(k)) + _ld(2, v)) for k, v in attrs.items())
        return _ld(24, _ld(1, head) + _ld(2, _ld(1, instance_id)) + _ld(3, pairs))

    @staticmethod
    def class_type(name, class_id, attrs, origin=3, dataclass=False):
        """A class as a type object: `attrs` maps class attribute names to encoded values."""
        pairs = b"".join(_ld(1, _ld(1, V.str(k)) + _ld(2, v)) for k, v in attrs.items())
        body = _ld(1, name) + _ld(2, _ld(1, class_id)) + _uint(3, origin) + _uint(4, 1 if dataclass else 0)
        return _ld(23, body + (_ld(5, pairs) if attrs else b""))

    @staticmethod
    def file_handle(path, mode, position=0):
        return _ld(28, _ld(1, path) + _ld(2, mode) + _uint(3, position))

    @staticmethod
    def path(text):
        return _ld(27, text)
