#!/usr/bin/env python3
"""Sums up CTest JUnit reports (ctest --output-junit FILE) for scripts/test.sh.

    scripts/ctest-summary.py LABEL=FILE [LABEL=FILE]...

Lists every skipped test with the reason it gave and every failed test, prints one line per
report, and ends with the totals: "N passed, N failed, N skipped". A report that is missing
(its ctest run never started) counts as one failure.
"""
import sys
import xml.etree.ElementTree as ET


def skip_reason(output: str) -> str:
    """The reason a test gave for skipping: GoogleTest's message after "Skipped", or a line
    "skipped: ..." of a script test."""
    lines = output.splitlines()
    for i, line in enumerate(lines):
        if line.endswith(": Skipped"):
            reason = []
            for more in lines[i + 1:]:
                if more.startswith("[  SKIPPED ]"):
                    break
                reason.append(more.strip())
            text = " ".join(r for r in reason if r)
            return text or "(no reason given)"
        if line.lower().startswith("skipped: "):
            return line[len("skipped: "):].strip()
    return "(no reason given)"


def main(args: list[str]) -> int:
    totals = {"passed": 0, "failed": 0, "skipped": 0}
    lines = []
    for arg in args:
        label, _, path = arg.partition("=")
        counts = {"passed": 0, "failed": 0, "skipped": 0}
        try:
            cases = ET.parse(path).getroot().iter("testcase")
        except (OSError, ET.ParseError) as e:
            print(f"{label}: no test report ({e})")
            counts["failed"] += 1
            cases = []
        for case in cases:
            name = case.get("name", "?")
            status = case.get("status", "")
            out = case.findtext("system-out") or ""
            if status == "notrun" or case.find("skipped") is not None:
                counts["skipped"] += 1
                print(f"{label}: skipped {name}: {skip_reason(out)}")
            elif status == "fail" or case.find("failure") is not None:
                counts["failed"] += 1
                print(f"{label}: FAILED {name}")
            else:
                counts["passed"] += 1
        lines.append(f"{label}: {counts['passed']} passed, {counts['failed']} failed, "
                     f"{counts['skipped']} skipped")
        for k in totals:
            totals[k] += counts[k]
    for line in lines:
        print(line)
    print(f"{totals['passed']} passed, {totals['failed']} failed, {totals['skipped']} skipped")
    return 1 if totals["failed"] else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
