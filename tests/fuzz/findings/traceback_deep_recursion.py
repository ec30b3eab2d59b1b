# limits: time_ms=100 memory_bytes=33554432 recursion=100000
# Unwinding tens of thousands of frames walked the whole traceback for each
# one, and the operand stack was regrown by copying at every call: seconds
# of quadratic work under a 100 ms limit.
def g():
    return g()
g()
