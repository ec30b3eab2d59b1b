# limits: time_ms=100 memory_bytes=4194304 recursion=512
# A str literal escaping a lone surrogate made a str holding bytes that are
# no UTF-8: text holds none, and a worker could not send it back.
'\ud800'
