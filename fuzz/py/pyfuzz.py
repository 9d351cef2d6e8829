#!/usr/bin/python3
"""A coverage-guided mutation fuzzer for the host programs written in Python.

    fuzz/py/pyfuzz.py TARGET [--seconds N] [--runs N] [--corpus DIR] [SEEDS_DIR...]
    fuzz/py/pyfuzz.py TARGET --replay FILE...
    fuzz/py/pyfuzz.py TARGET --replay-dir DIR...

TARGET names a module of this directory (fuzz_server, fuzz_session): it gives
`FILES` (the sources whose lines count as coverage), `DICTIONARY` (tokens the
mutator inserts) and `one_input(data)`, which runs one input and raises
`pyfuzz.Fault` (or any exception) when the oracle finds a fault.

The loop: every seed and corpus file runs once; then an input of the corpus,
mutated (bit flips, byte changes, erasures, insertions, repeated pieces, tokens
of the dictionary, crossing with another input), runs; an input that reaches a
line pair (the line run and the one before it, in FILES) no input reached
before joins the corpus (written to --corpus DIR). An input that raises is
written to DIR/../crash-<hash> with its traceback on standard error, and the
run ends with exit status 1. Closing line: executions, corpus size, line pairs
and lines reached, faults.
"""

import argparse
import hashlib
import importlib
import os
import random
import sys
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))


class Fault(Exception):
    """The oracle's verdict: this input shows a fault."""


class Coverage:
    def __init__(self, files):
        self.files = {os.path.realpath(f) for f in files}
        self._ours = {}  # code file name -> whether it is one of FILES
        self.seen = set()
        self.run = set()
        self._prev = None

    def _local(self, frame, event, arg):
        if event == "line":
            key = (frame.f_code.co_filename, frame.f_lineno)
            self.run.add((self._prev, key))
            self._prev = key
        return self._local

    def _global(self, frame, event, arg):
        name = frame.f_code.co_filename
        ours = self._ours.get(name)
        if ours is None:
            ours = self._ours[name] = os.path.realpath(name) in self.files
        if ours:
            self._prev = None
            return self._local
        return None

    def measure(self, fn, data):
        self.run = set()
        self._prev = None
        sys.settrace(self._global)
        try:
            fn(data)
        finally:
            sys.settrace(None)
        new = self.run - self.seen
        self.seen |= self.run
        return len(new)

    def lines(self):
        return len({b for _, b in self.seen})


class Mutator:
    def __init__(self, rng, dictionary):
        self.rng = rng
        self.dictionary = [t if isinstance(t, bytes) else t.encode() for t in dictionary]

    def mutate(self, data, corpus, max_len):
        rng = self.rng
        b = bytearray(data)
        for _ in range(rng.choice((1, 1, 2, 3, 4, 8))):
            op = rng.randrange(9)
            pos = rng.randrange(len(b) + 1)
            if op == 0 and b:
                i = rng.randrange(len(b))
                b[i] ^= 1 << rng.randrange(8)
            elif op == 1 and b:
                b[rng.randrange(len(b))] = rng.randrange(256)
            elif op == 2 and b:
                n = rng.randrange(1, min(len(b), 16) + 1)
                del b[pos:pos + n]
            elif op == 3:
                b[pos:pos] = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 8)))
            elif op == 4 and self.dictionary:
                b[pos:pos] = rng.choice(self.dictionary)
            elif op == 5 and b:
                i = rng.randrange(len(b))
                piece = b[i:i + rng.randrange(1, 64)]
                b[pos:pos] = piece * rng.randrange(1, 8)
            elif op == 6 and corpus:
                other = rng.choice(corpus)
                i = rng.randrange(len(other) + 1)
                b[pos:] = other[i:i + rng.randrange(1, 256)] + b[pos:]
            elif op == 7 and b:
                # A run of digits: numbers of every size.
                b[pos:pos] = b"9" * rng.choice((1, 20, 400))
            elif op == 8 and b:
                i = rng.randrange(len(b))
                c = b[i]
                if 0x30 <= c <= 0x39:
                    b[i] = 0x30 + rng.randrange(10)
                else:
                    b[i] = rng.choice(b'{}[]",:\n\r|.-0e')
        return bytes(b[:max_len])


def load_dir(path):
    out = []
    if path and os.path.isdir(path):
        for name in sorted(os.listdir(path)):
            p = os.path.join(path, name)
            if os.path.isfile(p):
                with open(p, "rb") as f:
                    out.append(f.read())
    return out


def report_fault(target, data, corpus_dir):
    digest = hashlib.sha1(data).hexdigest()
    where = os.path.join(os.path.dirname(os.path.abspath(corpus_dir)) if corpus_dir else ".",
                         "crash-%s-%s" % (target, digest))
    with open(where, "wb") as f:
        f.write(data)
    sys.stderr.write("pyfuzz: %s: a fault, input kept in %s\n" % (target, where))
    traceback.print_exc()


def main(argv=None):
    p = argparse.ArgumentParser()
    p.add_argument("target")
    p.add_argument("seeds", nargs="*")
    p.add_argument("--seconds", type=float, default=60)
    p.add_argument("--runs", type=int, default=0, help="stop after this many executions (0: none)")
    p.add_argument("--corpus")
    p.add_argument("--max-len", type=int, default=4096)
    p.add_argument("--seed", type=int, default=None)
    p.add_argument("--replay", action="store_true", help="run the files given once each, no fuzzing")
    p.add_argument("--replay-dir", action="store_true",
                   help="run every file of the directories given once, no fuzzing")
    args = p.parse_intermixed_args(argv)

    sys.path.insert(0, HERE)
    target = importlib.import_module(args.target)
    if args.replay or args.replay_dir:
        paths = args.seeds
        if args.replay_dir:
            paths = [os.path.join(d, n) for d in args.seeds for n in sorted(os.listdir(d))]
        faults = 0
        for path in paths:
            with open(path, "rb") as f:
                data = f.read()
            try:
                target.one_input(data)
                print("pyfuzz: %s: %s: no fault" % (args.target, path))
            except Exception:
                faults += 1
                sys.stderr.write("pyfuzz: %s: %s: a fault\n" % (args.target, path))
                traceback.print_exc()
        print("%d passed, %d failed" % (len(paths) - faults, faults))
        return 1 if faults else 0

    rng = random.Random(args.seed)
    cov = Coverage(target.FILES)
    mutator = Mutator(rng, getattr(target, "DICTIONARY", []))
    if args.corpus:
        os.makedirs(args.corpus, exist_ok=True)
    corpus = []
    execs = 0
    start = time.monotonic()

    def run(data, keep):
        nonlocal execs
        execs += 1
        try:
            new = cov.measure(target.one_input, data)
        except Exception:
            report_fault(args.target, data, args.corpus)
            return None
        if new and keep:
            corpus.append(data)
            if args.corpus:
                name = hashlib.sha1(data).hexdigest()
                with open(os.path.join(args.corpus, name), "wb") as f:
                    f.write(data)
        return new

    initial = []
    for d in args.seeds:
        initial += load_dir(d)
    initial += load_dir(args.corpus)
    for data in initial or [b""]:
        if run(data, keep=True) is None:
            return 1
        if data not in corpus:
            corpus.append(data)
    print("pyfuzz: %s: %d inputs loaded, %d line pairs, %d lines" %
          (args.target, len(corpus), len(cov.seen), cov.lines()), flush=True)
    next_status = start + 10
    while True:
        now = time.monotonic()
        if now - start >= args.seconds or (args.runs and execs >= args.runs):
            break
        if now >= next_status:
            next_status = now + 30
            print("pyfuzz: %s: %d executions (%d/s), corpus %d, %d line pairs, %d lines" %
                  (args.target, execs, execs / max(now - start, 1e-6), len(corpus), len(cov.seen),
                   cov.lines()), flush=True)
        data = mutator.mutate(rng.choice(corpus), corpus, args.max_len)
        if run(data, keep=True) is None:
            return 1
    elapsed = time.monotonic() - start
    print("pyfuzz: %s: %d executions in %.0f s (%d/s), corpus %d, %d line pairs, %d lines, 0 faults" %
          (args.target, execs, elapsed, execs / max(elapsed, 1e-6), len(corpus), len(cov.seen),
           cov.lines()), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
