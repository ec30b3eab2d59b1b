# limits: time_ms=100 memory_bytes=33554432 recursion=512
# The repr of shared structure three branches wide at each of 200 levels:
# past the deadline every other level went on nesting, and writing 32 MB of
# text took seconds under a 100 ms limit.
d = 0
for _ in range(200):
    d = {1: d, 2: [d]}
len(repr(d))
