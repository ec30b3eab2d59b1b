# Records sorted by key functions several ways, grouped and summarised.


def make_records(n):
    seed = 42
    cities = ["Oslo", "Lima", "Pune", "Kyiv", "Quito", "Accra", "Hanoi", "Perth"]
    records = []
    for i in range(n):
        seed = (seed * 1664525 + 1013904223) % 4294967296
        records.append({
            "id": i,
            "name": f"user{seed % 50000:05d}",
            "city": cities[seed % len(cities)],
            "age": 18 + seed % 60,
            "score": (seed >> 8) % 1000 / 10.0,
        })
    return records


def summarise(records):
    by_city = {}
    for r in records:
        group = by_city.get(r["city"])
        if group is None:
            group = by_city[r["city"]] = []
        group.append(r)
    lines = []
    for city in sorted(by_city):
        group = by_city[city]
        ages = [r["age"] for r in group]
        scores = sorted(r["score"] for r in group)
        median = scores[len(scores) // 2]
        best = max(group, key=lambda r: (r["score"], -r["id"]))
        lines.append((city, len(group), min(ages), max(ages), median, best["id"]))
    return lines


def main():
    records = make_records(60000)
    total = 0
    for key in (lambda r: r["name"], lambda r: (r["city"], -r["age"], r["id"]), lambda r: r["score"]):
        ordered = sorted(records, key=key)
        total += sum(r["id"] * (i % 7) for i, r in enumerate(ordered[:2000]))
    ordered = sorted(records, key=lambda r: r["age"], reverse=True)
    total += ordered[0]["id"] + ordered[-1]["id"]
    lines = summarise(records)
    for line in lines:
        total += line[1] * 3 + line[2] + line[3] + int(line[4] * 10) + line[5]
    top = sorted(records, key=lambda r: (-r["score"], r["name"]))[:10]
    print(total, [r["id"] for r in top])


main()
