"""jeq: run untrusted Python against a virtual copy of a workspace, as a transaction."""

from jeq import _native
from jeq._native import *  # noqa: F401,F403  (the native names, in their exported order)

__version__ = _native.__version__
__all__ = list(_native.__all__)
