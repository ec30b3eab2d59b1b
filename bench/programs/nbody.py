# Float arithmetic over nested lists: a five-body system advanced in steps.

PI = 3.14159265358979323
SOLAR_MASS = 4 * PI * PI
DAYS_PER_YEAR = 365.24


def bodies():
    return [
        [[0.0, 0.0, 0.0], [0.0, 0.0, 0.0], SOLAR_MASS],
        [[4.84143144246472090e+00, -1.16032004402742839e+00, -1.03622044471123109e-01],
         [1.66007664274403694e-03 * DAYS_PER_YEAR, 7.69901118419740425e-03 * DAYS_PER_YEAR,
          -6.90460016972063023e-05 * DAYS_PER_YEAR], 9.54791938424326609e-04 * SOLAR_MASS],
        [[8.34336671824457987e+00, 4.12479856412430479e+00, -4.03523417114321381e-01],
         [-2.76742510726862411e-03 * DAYS_PER_YEAR, 4.99852801234917238e-03 * DAYS_PER_YEAR,
          2.30417297573763929e-05 * DAYS_PER_YEAR], 2.85885980666130812e-04 * SOLAR_MASS],
        [[1.28943695621391310e+01, -1.51111514016986312e+01, -2.23307578892655734e-01],
         [2.96460137564761618e-03 * DAYS_PER_YEAR, 2.37847173959480950e-03 * DAYS_PER_YEAR,
          -2.96589568540237556e-05 * DAYS_PER_YEAR], 4.36624404335156298e-05 * SOLAR_MASS],
        [[1.53796971148509165e+01, -2.59193146099879641e+01, 1.79258772950371181e-01],
         [2.68067772490389322e-03 * DAYS_PER_YEAR, 1.62824170038242295e-03 * DAYS_PER_YEAR,
          -9.51592254519715870e-05 * DAYS_PER_YEAR], 5.15138902046611451e-05 * SOLAR_MASS],
    ]


def energy(system):
    e = 0.0
    n = len(system)
    for i in range(n):
        (x, y, z), (vx, vy, vz), m = system[i]
        e += 0.5 * m * (vx * vx + vy * vy + vz * vz)
        for j in range(i + 1, n):
            (x2, y2, z2), _, m2 = system[j]
            dx = x - x2
            dy = y - y2
            dz = z - z2
            e -= m * m2 / (dx * dx + dy * dy + dz * dz) ** 0.5
    return e


def advance(system, dt, steps):
    n = len(system)
    for _ in range(steps):
        for i in range(n):
            pi, vi, mi = system[i]
            for j in range(i + 1, n):
                pj, vj, mj = system[j]
                dx = pi[0] - pj[0]
                dy = pi[1] - pj[1]
                dz = pi[2] - pj[2]
                d2 = dx * dx + dy * dy + dz * dz
                mag = dt / (d2 * d2 ** 0.5)
                bm = mj * mag
                vi[0] -= dx * bm
                vi[1] -= dy * bm
                vi[2] -= dz * bm
                bm = mi * mag
                vj[0] += dx * bm
                vj[1] += dy * bm
                vj[2] += dz * bm
        for body in system:
            p, v, _ = body
            p[0] += dt * v[0]
            p[1] += dt * v[1]
            p[2] += dt * v[2]


def main():
    system = bodies()
    px = py = pz = 0.0
    for _, v, m in system:
        px += v[0] * m
        py += v[1] * m
        pz += v[2] * m
    sun = system[0][1]
    sun[0] = -px / SOLAR_MASS
    sun[1] = -py / SOLAR_MASS
    sun[2] = -pz / SOLAR_MASS
    before = energy(system)
    advance(system, 0.01, 60000)
    after = energy(system)
    print(f"{before:.9f} {after:.9f}")


main()
