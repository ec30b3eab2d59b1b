# Text built piece by piece: formatted fields, padding, joins and a few
# str methods over generated rows.


def row(i, seed):
    name = f"item-{i:06d}"
    price = (seed % 100000) / 100
    qty = seed % 37
    tag = "ABCDEFGHIJ"[seed % 10] * (1 + seed % 3)
    return f"{name:<12}|{qty:>4}|{price:>10.2f}|{tag.lower():^5}|{price * qty:,.2f}"


def main():
    seed = 7
    lines = []
    for i in range(150000):
        seed = (seed * 1103515245 + 12345) % 2147483648
        lines.append(row(i, seed))
    report = "\n".join(lines)
    total = 0
    for line in report.split("\n"):
        fields = line.split("|")
        total += len(fields[0].strip()) + int(fields[1]) + len(fields[4].replace(",", ""))
        if fields[3].strip().startswith("a"):
            total += 1
    parts = []
    for i in range(0, len(lines), 100):
        block = lines[i:i + 100]
        parts.append(":".join([str(i), block[0][:12].rstrip(), block[-1].upper()[-6:]]))
    joined = ";".join(parts)
    words = " ".join(str(i * 7) for i in range(60000)).title().replace("1", "one")
    print(total, len(report), len(joined), joined.count("ITEM"), len(words), words[-20:])


main()
