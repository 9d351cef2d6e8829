#!/usr/bin/env python3
"""README's table of twp's options lists the options twp --help lists, in the
same order, each with the same value forms.

Usage: readme_options.py README.md TWP
"""
import re
import subprocess
import sys


def readme_options(path):
    text = open(path, encoding="utf-8").read()
    section = text[text.index("## Running the unit"):]
    rows = []
    for line in section.splitlines():
        if line.startswith("| Option |"):
            continue
        if not line.startswith("| `--"):
            if rows:
                break
            continue
        cell = line.split("` |", 1)[0][3:]
        rows.append(cell.replace("\\|", "|"))
    return rows


def help_options(twp):
    out = subprocess.run([twp, "--help"], capture_output=True, text=True, check=True).stdout
    return [m.group(1) for m in re.finditer(r"^  (--\S+(?: \S+)?)$", out, re.M)]


def main():
    readme, twp = sys.argv[1], sys.argv[2]
    listed, helped = readme_options(readme), help_options(twp)
    if listed != helped:
        print("README's options table:", *listed, sep="\n  ")
        print("twp --help:", *helped, sep="\n  ")
        print("1 failed, 0 passed")
        return 1
    print(f"{len(listed)} options in the same order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
