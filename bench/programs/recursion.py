# Recursion with many small calls: a naive Fibonacci, a tree built and
# walked recursively, and the number of ways to make change.


def fib(n):
    if n < 2:
        return n
    return fib(n - 1) + fib(n - 2)


def build(depth, label):
    if depth == 0:
        return label
    return [build(depth - 1, label * 2), build(depth - 1, label * 2 + 1)]


def total(tree):
    if isinstance(tree, int):
        return tree
    return total(tree[0]) + total(tree[1])


def depth_of(tree):
    if isinstance(tree, int):
        return 0
    return 1 + max(depth_of(tree[0]), depth_of(tree[1]))


def ways(amount, coins, i):
    if amount == 0:
        return 1
    if amount < 0 or i == len(coins):
        return 0
    return ways(amount - coins[i], coins, i) + ways(amount, coins, i + 1)


def main():
    tree = build(17, 1)
    print(fib(29), total(tree), depth_of(tree), ways(200, [50, 25, 10, 5, 1], 0))


main()
