# JSON encoded and decoded, and regular expressions over log lines.
import json
import re

LINE = re.compile(r"(\d{4})-(\d\d)-(\d\d) (\w+) user=(\w+) took=(\d+)ms")
LEVELS = ["INFO", "WARN", "ERROR", "DEBUG"]


def make_log(n):
    seed = 5
    lines = []
    for i in range(n):
        seed = (seed * 1103515245 + 12345) % 2147483648
        lines.append(f"2024-{1 + seed % 12:02d}-{1 + seed % 28:02d} {LEVELS[seed % 4]} "
                     f"user=u{seed % 977} took={seed % 5000}ms path=/api/v{seed % 3}/items/{i}")
    return lines


def main():
    lines = make_log(60000)
    stats = {}
    for line in lines:
        m = LINE.match(line)
        if m is None:
            continue
        level = m.group(4)
        entry = stats.setdefault(level, {"count": 0, "took": 0, "users": []})
        entry["count"] += 1
        entry["took"] += int(m.group(6))
        if len(entry["users"]) < 50:
            entry["users"].append(m.group(5))
    text = "\n".join(lines)
    paths = re.findall(r"/api/v(\d)/items/(\d+)", text)
    slow = len(re.findall(r"took=4\d{3}ms", text))
    masked = re.sub(r"user=u(\d+)", "user=*", text[:600000])
    docs = []
    for i in range(0, len(lines), 10):
        docs.append({"line": i, "fields": lines[i].split(), "ok": i % 3 == 0, "ratio": i / 7})
    encoded = json.dumps({"stats": stats, "docs": docs}, sort_keys=True)
    decoded = json.loads(encoded)
    again = json.dumps(decoded, indent=2)
    total = sum(v["took"] for v in decoded["stats"].values())
    print(len(paths), sum(int(b) for _, b in paths[:1000]), slow, len(masked), len(encoded), len(again), total,
          sorted((k, v["count"]) for k, v in stats.items()))


main()
