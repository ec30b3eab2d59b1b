"""Protocol-buffer wire pieces the tests write by hand."""


def varint(n):
    out = bytearray()
    while n >= 0x80:
        out.append(n & 0x7F | 0x80)
        n >>= 7
    out.append(n)
    return bytes(out)


def ld(field, body):
    """A length-delimited field."""
    if isinstance(body, str):
        body = body.encode()
    return varint(field << 3 | 2) + varint(len(body)) + body


def uint(field, n):
    """A varint field."""
    return varint(field << 3) + varint(n)
