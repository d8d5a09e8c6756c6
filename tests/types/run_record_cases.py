#!/usr/bin/env python3
"""Runs a record case file through record-probe.

A case file holds cases one after another:

    === RECORD [--value] [--pretty] [@escapes]
    input lines
    ----
    expected output lines (the written form, or the error text)

Lines that start with "#" before the first case or after an expected output are comments. The input is its lines joined by line feeds,
without a final one. With @escapes the input's \\xNN, \\n, \\r, \\t and \\\\ are turned into those bytes, so
control characters and invalid UTF-8 can be written.
"""
import subprocess
import sys


def decode_escapes(text):
    out = bytearray()
    i = 0
    data = text.encode("utf-8")
    while i < len(data):
        c = data[i]
        if c == 0x5C and i + 1 < len(data):
            n = chr(data[i + 1])
            if n == "x":
                out.append(int(data[i + 2:i + 4].decode(), 16))
                i += 4
                continue
            mapping = {"n": 0x0A, "r": 0x0D, "t": 0x09, "\\": 0x5C}
            if n in mapping:
                out.append(mapping[n])
                i += 2
                continue
        out.append(c)
        i += 1
    return bytes(out)


def parse(path):
    cases = []
    current = None
    part = None
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f.read().split("\n"), start=1):
            if line.startswith("=== "):
                current = {"args": line[4:].split(), "input": [], "expected": [], "line": number}
                cases.append(current)
                part = "input"
            elif current is None:
                if line.strip() and not line.startswith("#"):
                    raise SystemExit(f"{path}:{number}: text before the first case")
            elif line == "----" and part == "input":
                part = "expected"
            elif part == "expected" and line.startswith("#"):
                continue
            else:
                current[part].append(line)
    for case in cases:
        while case["expected"] and case["expected"][-1] == "":
            case["expected"].pop()
        while case["input"] and case["input"][-1] == "":
            case["input"].pop()
    return cases


def main():
    probe, path = sys.argv[1], sys.argv[2]
    failures = 0
    cases = parse(path)
    for case in cases:
        args = [a for a in case["args"] if not a.startswith("@")]
        text = "\n".join(case["input"])
        data = decode_escapes(text) if "@escapes" in case["args"] else text.encode("utf-8")
        run = subprocess.run([probe] + args, input=data, capture_output=True, timeout=30)
        got = run.stdout.decode("utf-8", errors="replace").rstrip("\n")
        want = "\n".join(case["expected"])
        if run.returncode not in (0, 1) or got != want:
            failures += 1
            print(f"{path}:{case['line']}: {' '.join(case['args'])}")
            print(f"  input:    {data!r}")
            print(f"  expected: {want}")
            print(f"  got:      {got} {run.stderr.decode(errors='replace').strip()}")
    print(f"{len(cases) - failures} of {len(cases)} cases pass in {path}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
