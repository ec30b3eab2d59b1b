# A round-robin scheduler over plain classes: tasks with a few attributes,
# workers that take them in turn, and statistics kept on the objects.


class Task:
    def __init__(self, ident, work, priority):
        self.ident = ident
        self.work = work
        self.remaining = work
        self.priority = priority
        self.waited = 0
        self.started = -1
        self.finished = -1

    def step(self, now, quantum):
        if self.started < 0:
            self.started = now
        done = quantum if self.remaining > quantum else self.remaining
        self.remaining -= done
        return done

    def is_done(self):
        return self.remaining == 0


class Worker:
    def __init__(self, name, speed):
        self.name = name
        self.speed = speed
        self.busy = 0
        self.idle = 0
        self.completed = 0

    def run(self, task, now):
        done = task.step(now, self.speed)
        self.busy += done
        if task.is_done():
            task.finished = now
            self.completed += 1
            return True
        return False


class Scheduler:
    def __init__(self, workers):
        self.workers = workers
        self.queue = []
        self.now = 0
        self.finished = []

    def submit(self, task):
        self.queue.append(task)

    def tick(self):
        self.now += 1
        for worker in self.workers:
            if not self.queue:
                worker.idle += 1
                continue
            task = self.queue.pop(0)
            if worker.run(task, self.now):
                self.finished.append(task)
            else:
                task.waited += 1
                self.queue.append(task)

    def summary(self):
        turnaround = 0
        waited = 0
        for task in self.finished:
            turnaround += task.finished - task.started
            waited += task.waited * task.priority
        return turnaround, waited


def main():
    seed = 12345
    workers = [Worker(f"w{i}", 2 + i % 3) for i in range(6)]
    sched = Scheduler(workers)
    ident = 0
    for round_ in range(36000):
        for _ in range(5):
            seed = (seed * 1103515245 + 12345) % 2147483648
            sched.submit(Task(ident, 3 + seed % 17, 1 + seed % 4))
            ident += 1
        for _ in range(6):
            sched.tick()
    while sched.queue:
        sched.tick()
    turnaround, waited = sched.summary()
    busy = sum(w.busy for w in workers)
    idle = sum(w.idle for w in workers)
    print(len(sched.finished), sched.now, turnaround, waited, busy, idle)


main()
