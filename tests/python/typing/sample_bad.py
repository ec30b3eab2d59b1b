import jeq

rt = jeq.Runtime.open(".")
receipt = rt.run("x")  # E: a str is no RunRequest
receipt.state = "x"  # E: a read-only property
jeq.RunRequest("x", mode=1)  # E: mode is a RunMode
jeq.ExecutionBudget(10)  # E: keyword-only
