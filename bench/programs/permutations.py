# Permutations by list slicing and reversal: flips of prefixes counted over
# every permutation of a short list (the pancake-flip count).


def flips(perm):
    p = perm[:]
    count = 0
    first = p[0]
    while first:
        p = p[first::-1] + p[first + 1:]
        count += 1
        first = p[0]
    return count


def permutations(items):
    if len(items) <= 1:
        return [items[:]]
    out = []
    for i in range(len(items)):
        rest = items[:i] + items[i + 1:]
        for tail in permutations(rest):
            out.append([items[i]] + tail)
    return out


def main():
    perms = permutations(list(range(8)))
    checksum = 0
    most = 0
    for i, p in enumerate(perms):
        f = flips(p) + flips(p[::-1])
        checksum += f if i % 2 == 0 else -f
        if f > most:
            most = f
    rotated = 0
    p = list(range(9))
    for _ in range(100000):
        p = p[1:] + p[:1]
        p = p[:2] + p[4:1:-1] + p[5:]
        rotated += p[0] * p[-1]
    print(len(perms), checksum, most, rotated, p)


main()
