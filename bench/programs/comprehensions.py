# Comprehensions of every kind: lists, dicts and sets, nested, filtered, and
# generator expressions consumed by sum, any and all.


def main():
    n = 800
    grid = [[(i * 31 + j * 17) % 101 for j in range(n)] for i in range(n)]
    transposed = [[row[j] for row in grid] for j in range(n)]
    flat = [x for row in grid for x in row if x % 3]
    squares = {x: x * x for x in flat[:150000]}
    residues = {x % 97 for x in flat}
    diag = sum(grid[i][i] for i in range(n))
    cols = [sum(col) for col in transposed]
    evens = [x // 2 for x in flat if x % 2 == 0]
    pairs = [(a, b) for a in range(150) for b in range(a, 150) if (a + b) % 7 == 0]
    lookup = {f"k{a}_{b}": a * b for a, b in pairs}
    words = [w.upper() for w in ("alpha beta gamma delta " * 5000).split() if len(w) > 4]
    found = any(v > 20000 for v in lookup.values())
    bounded = all(0 <= x < 101 for x in flat)
    nested = [[c for c in range(k % 9)] for k in range(120000)]
    print(len(flat), sum(squares.values()), len(residues), diag, sum(cols), sum(evens), len(pairs),
          sum(lookup.values()), len(words), found, bounded, sum(len(x) for x in nested))


main()
