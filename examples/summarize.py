# Runs inside the sandbox: reads the notes, writes a summary, and ends with
# a value the host receives as the receipt's result.
text = jeq_read("notes.txt")
summary = f"notes.txt holds {len(text)} characters\n"
jeq_write("summary.txt", summary)
print(f"wrote summary.txt ({len(summary)} characters)")
{"characters": len(text), "summary": summary}
