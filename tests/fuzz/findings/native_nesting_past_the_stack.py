# limits: time_ms=100 memory_bytes=33554432 recursion=100000
# A recursion limit far beyond the native stack: nested reprs, comparisons
# and hashes of deep data overflowed it and killed the process.
d = 0
e = 0
for _ in range(20000):
    d = (d,)
    e = (e,)
r = [len(repr(d))]
for f in (lambda: d == e, lambda: d < e, lambda: hash(d), lambda: {d: 1}):
    try:
        r.append(f())
    except RecursionError:
        r.append('deep')
r
