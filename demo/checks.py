"""What the demo's acceptance scripts share: each check printed as it is made, and at the
end the summary and the exit code (1 when any check failed)."""

import sys

failed = []


def check(ok, what):
    print(("ok      " if ok else "FAILED  ") + what)
    if not ok:
        failed.append(what)


def finish(script):
    if failed:
        print(f"{script}: {len(failed)} check(s) failed")
        sys.exit(1)
    print(f"{script}: every check passed")
