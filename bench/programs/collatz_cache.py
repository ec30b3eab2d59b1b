# Collatz chain lengths with a dict cache of every length found so far.


def main():
    cache = {1: 1}
    best = 1
    best_start = 1
    for start in range(2, 200000):
        n = start
        path = []
        while n not in cache:
            path.append(n)
            n = n // 2 if n % 2 == 0 else 3 * n + 1
        length = cache[n]
        for m in reversed(path):
            length += 1
            cache[m] = length
        if length > best:
            best = length
            best_start = start
    print(best_start, best, len(cache))


main()
