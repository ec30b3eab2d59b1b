# A cellular automaton on a set of live cells, and a breadth-first search
# over a walled grid held in nested lists.


def life(cells, steps):
    for _ in range(steps):
        counts = {}
        for x, y in cells:
            for dx in (-1, 0, 1):
                for dy in (-1, 0, 1):
                    if dx or dy:
                        key = (x + dx, y + dy)
                        counts[key] = counts.get(key, 0) + 1
        cells = {c for c, k in counts.items() if k == 3 or (k == 2 and c in cells)}
    return cells


def bfs(grid, start, goal):
    h = len(grid)
    w = len(grid[0])
    dist = [[-1] * w for _ in range(h)]
    dist[start[1]][start[0]] = 0
    frontier = [start]
    while frontier:
        nxt = []
        for x, y in frontier:
            d = dist[y][x] + 1
            for nx, ny in ((x + 1, y), (x - 1, y), (x, y + 1), (x, y - 1)):
                if 0 <= nx < w and 0 <= ny < h and grid[ny][nx] == 0 and dist[ny][nx] < 0:
                    dist[ny][nx] = d
                    nxt.append((nx, ny))
        frontier = nxt
    return dist[goal[1]][goal[0]], sum(1 for row in dist for d in row if d >= 0)


def main():
    seed = 3
    cells = set()
    for _ in range(1500):
        seed = (seed * 1664525 + 1013904223) % 4294967296
        cells.add((seed % 60, (seed >> 8) % 60))
    final = life(cells, 400)
    grid = []
    for y in range(300):
        row = []
        for x in range(300):
            seed = (seed * 1664525 + 1013904223) % 4294967296
            row.append(1 if (seed >> 16) % 100 < 28 and 2 < x + y < 596 else 0)
        grid.append(row)
    steps, reached = bfs(grid, (0, 0), (299, 299))
    print(len(final), sum(x * 7 + y for x, y in final), steps, reached)


main()
