#!/usr/bin/env python3
"""Runs README's worked examples as README writes them and checks the figures
README quotes, so the two cannot drift apart.

README marks what is run with HTML comments, which a reader of the rendered page
does not see:

  <!-- example NAME -->            the next fenced block runs (bash) in NAME's
                                   own directory, after NAME's earlier blocks
  <!-- example NAME alongside -->  the next block runs while NAME's previous
                                   block runs, as in a second terminal, once
                                   that block has had a second to start
  <!-- example NAME file=PATH -->  the next block is a file the example needs
  <!-- check NAME: COMMAND -->     after NAME's blocks, COMMAND (bash) must
                                   succeed in NAME's directory

Each block's standard output is kept as `block-K.out` (K counts NAME's blocks
from 1). In an example's directory `build/app/twp`, `scripts/run`,
`session/twp-session` and `twp-server/twp-server` are this checkout's, and
checks may call `col LOG LABEL`, which prints the non-empty values of a log
file's channel.

Usage: readme_examples.py README TWP [NAME...]
"""
import os
import re
import subprocess
import sys
import tempfile
import time

COL = r'''#!/usr/bin/env python3
import sys
log, label = sys.argv[1], sys.argv[2]
with open(log, errors="replace") as f:
    header = f.readline().rstrip("\n").split(",")
    names = [h.split("|")[0].strip('"') for h in header]
    i = names.index(label)
    for line in f:
        fields = line.rstrip("\n").split(",")
        if i < len(fields) and fields[i] != "":
            print(fields[i])
'''


def parse(readme):
    """Gives {name: {"steps": [...], "checks": [...]}} in README's order."""
    examples = {}
    lines = open(readme).read().split("\n")
    pending = None
    i = 0
    while i < len(lines):
        line = lines[i].strip()
        m = re.match(r"<!-- example (\S+)(?: (alongside|file=\S+))? -->$", line)
        c = re.match(r"<!-- check (\S+): (.*) -->$", line)
        if m:
            pending = (m.group(1), m.group(2) or "")
        elif c:
            examples.setdefault(c.group(1), {"steps": [], "checks": []})["checks"].append(c.group(2))
        elif line.startswith("```") and pending:
            indent = lines[i][: len(lines[i]) - len(lines[i].lstrip())]
            body = []
            i += 1
            while not lines[i].strip().startswith("```"):
                text = lines[i]
                body.append(text[len(indent):] if text.startswith(indent) else text.lstrip())
                i += 1
            name, how = pending
            examples.setdefault(name, {"steps": [], "checks": []})["steps"].append((how, "\n".join(body) + "\n"))
            pending = None
        i += 1
    return examples


def prepare(work, twp, root):
    os.makedirs(os.path.join(work, "build", "app"))
    os.symlink(twp, os.path.join(work, "build", "app", "twp"))
    for name in ("scripts", "session", "twp-server"):
        os.symlink(os.path.join(root, name), os.path.join(work, name))
    tools = os.path.join(work, ".tools")
    os.makedirs(tools)
    with open(os.path.join(tools, "col"), "w") as f:
        f.write(COL)
    os.chmod(os.path.join(tools, "col"), 0o755)
    env = dict(os.environ)
    env["PATH"] = tools + os.pathsep + env["PATH"]
    return env


def finish(proc, work, failures):
    if proc.wait(timeout=300) != 0:
        with open(os.path.join(work, f"block-{proc.number}.err"), errors="replace") as f:
            failures.append(f"block {proc.number} failed: {f.read()[-2000:]}")


def run(name, example, twp, root):
    failures = []
    with tempfile.TemporaryDirectory(prefix=f"readme-{name}-") as work:
        env = prepare(work, twp, root)
        running = None
        count = 0
        for how, body in example["steps"]:
            if how.startswith("file="):
                with open(os.path.join(work, how[5:]), "w") as f:
                    f.write(body)
                continue
            count += 1
            out = open(os.path.join(work, f"block-{count}.out"), "w")
            err = open(os.path.join(work, f"block-{count}.err"), "w")
            if how == "alongside":
                time.sleep(1)
                proc = subprocess.Popen(["bash", "-c", body], cwd=work, env=env, stdout=out,
                                        stderr=err)
                proc.number = count
                proc.wait(timeout=300)  # a reader of the other block's port may end as it goes
                if running:
                    finish(running, work, failures)
                running = None
                continue
            if running:
                finish(running, work, failures)
            running = subprocess.Popen(["bash", "-e", "-c", body], cwd=work, env=env, stdout=out,
                                       stderr=err)
            running.number = count
        if running:
            finish(running, work, failures)
        for check in example["checks"]:
            r = subprocess.run(["bash", "-c", check], cwd=work, env=env, capture_output=True, text=True)
            if r.returncode != 0:
                failures.append(f"check failed: {check}\n{r.stdout[-1000:]}{r.stderr[-1000:]}")
    return failures


def main():
    readme, twp = sys.argv[1], os.path.abspath(sys.argv[2])
    root = os.path.dirname(os.path.abspath(readme))
    examples = parse(readme)
    wanted = sys.argv[3:] or list(examples)
    bad = 0
    for name in wanted:
        if name not in examples or not examples[name]["steps"]:
            print(f"{name}: README has no such example")
            bad += 1
            continue
        failures = run(name, examples[name], twp, root)
        print(f"{name}: {len(examples[name]['checks'])} checks, " + ("ok" if not failures else "FAILED"))
        for f in failures:
            print("  " + f.replace("\n", "\n  "))
        bad += bool(failures)
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
