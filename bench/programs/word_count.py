# Counting in dicts and sets: words drawn from a generated text, counted,
# paired and filtered.


def words(n):
    syllables = ["ka", "lo", "mi", "ne", "ru", "sa", "te", "vo", "xi", "zu", "pa", "do"]
    seed = 99
    out = []
    for _ in range(n):
        seed = (seed * 1664525 + 1013904223) % 4294967296
        k = 1 + seed % 3
        w = ""
        s = seed >> 4
        for _ in range(k):
            w += syllables[s % 12]
            s //= 12
        out.append(w)
    return out


def main():
    text = words(400000)
    counts = {}
    for w in text:
        counts[w] = counts.get(w, 0) + 1
    pairs = {}
    for a, b in zip(text, text[1:]):
        key = (a, b)
        if key in pairs:
            pairs[key] += 1
        else:
            pairs[key] = 1
    seen = set()
    first_repeat = 0
    for i, w in enumerate(text):
        if w in seen:
            first_repeat += i
            seen.discard(w)
        else:
            seen.add(w)
    by_len = {}
    for w, c in counts.items():
        by_len.setdefault(len(w), []).append(c)
    common = sorted(counts.items(), key=lambda kv: (-kv[1], kv[0]))[:5]
    rare = {w for w, c in counts.items() if c == 1}
    letters = set("".join(counts))
    top_pair = max(pairs.items(), key=lambda kv: (kv[1], kv[0]))
    print(len(counts), len(pairs), len(seen), first_repeat, sorted((k, sum(v)) for k, v in by_len.items()),
          common, len(rare), "".join(sorted(letters)), top_pair)


main()
