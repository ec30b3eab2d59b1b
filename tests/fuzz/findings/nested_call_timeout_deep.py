# limits: time_ms=100 memory_bytes=4194304 recursion=100000
# A key function that recursed deep when the deadline ended the run left
# its frames above a stack cut back to the native caller's height, and
# unwinding them was the fatal "truncate_stack: length beyond the stack".
def g():
    return g()
def f():
    return sorted([1, 2], key=lambda v: g())
f()
