"""The worker executable as pip installs it: its version line, its arguments,
and its side of the framed protocol spoken by hand."""

import os
import struct
import subprocess
import sysconfig

import pytest

import jeq
from wire import ld, varint

WORKER = os.path.join(sysconfig.get_path("scripts"), "jeq-tesk-worker")


def run(args, data=b""):
    return subprocess.run([WORKER, *args], input=data, capture_output=True, env={}, timeout=60)


def frame(body):
    return struct.pack("<I", len(body)) + body


def frames(data):
    """The bodies of the frames in `data`, which must hold whole frames."""
    out = []
    while data:
        (n,) = struct.unpack("<I", data[:4])
        out.append(data[4 : 4 + n])
        data = data[4 + n :]
    return out


ACK = ld(10, b"")
CONFIGURE = ld(1, ld(1, "<jeq>") + ld(5, "0.0.22"))


def test_installed_into_the_scripts_directory():
    assert os.access(WORKER, os.X_OK)


def test_version_line():
    r = run(["--version"])
    assert r.returncode == 0
    assert r.stdout == f"jeq-tesk-worker {jeq.__version__} Tesk 0.0.22\n".encode()


@pytest.mark.parametrize("args", [[], ["--help"], ["subprocess", "extra"], ["--version", "x"]])
def test_other_arguments_exit_2(args):
    r = run(args)
    assert r.returncode == 2
    assert r.stdout == b""


def test_end_of_input_ends_the_worker():
    r = run(["subprocess"])
    assert (r.returncode, r.stdout) == (0, b"")


def test_a_run_by_hand():
    execute = ld(3, ld(1, "41 + 1"))
    reset = ld(9, b"")
    r = run(["subprocess"], frame(CONFIGURE) + frame(execute) + frame(reset))
    assert r.returncode == 0
    # Ack, Complete with the int 42 (zigzag 84), Ack.
    assert frames(r.stdout) == [ACK, ld(6, ld(1, b"\x28\x54")), ACK]


def test_a_malformed_request_is_reported_and_ends_the_worker():
    r = run(["subprocess"], frame(b"\x08"))
    assert r.returncode == 1
    (fatal,) = frames(r.stdout)
    assert fatal.startswith(b"\x5a")  # FatalError
    assert b"failed to decode Protobuf message" in fatal


def test_a_frame_cut_short_is_reported():
    r = run(["subprocess"], frame(CONFIGURE)[:-1])
    assert r.returncode == 1
    assert frames(r.stdout) == [ld(11, ld(1, "stream ended mid-frame"))]
