# limits: time_ms=100 memory_bytes=33554432 recursion=512
# Shared structure 201 levels deep with two branches at each: comparing it
# walks 2^201 small containers, none long enough for its own deadline
# check, and the run never ended.
d = 0
for _ in range(201):
    d = [d, d]
d < d
