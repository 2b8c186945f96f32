#!/usr/bin/python3
"""Runs one command of the demo in a tmux pane and answers its forms as a person would.

Each answer is typed once the text it answers is on the screen, never after a fixed
sleep; a screen that does not come within the bound stops the run and prints it.

usage: drive.py LOG STATUS -- COMMAND... [;; ACTION...]

Actions, in order:
  wait:TEXT     wait until TEXT is on the screen
  pick:TEXT     wait for TEXT, then type the number of the control on its line + Enter
  type:TEXT     type TEXT + Enter (a secret is read without echo and is not shown)
  enter | esc | ctrlc
  gone:TEXT     wait until TEXT is no longer on the screen
The command's screen (its whole history) is appended to LOG; its exit status is
written to STATUS and is this program's status. A screen saying the system cannot
work (no usable configuration) ends the run at once with status 1.
"""
import os
import re
import shlex
import subprocess
import sys
import time

BOUND = float(os.environ.get("SORVANE_DEMO_BOUND", "60"))
# Screens that end the step at once: the system refused to work, nothing will follow.
STOPS = ["Sorvane: Error - No usable configuration."]


class Pane:
    def __init__(self, command, status):
        self.socket = f"sorvane-demo-{os.getpid()}"
        self.status = status
        shell = f"{command}; echo $? > {shlex.quote(status)}; sleep 86400"
        self.tmux("new-session", "-d", "-s", "demo", "-x", "150", "-y", "50", shell)
        self.tmux("set-option", "-t", "demo", "history-limit", "20000")

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", *args], check=True,
                              capture_output=True, text=True).stdout

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "demo")

    def history(self):
        return self.tmux("capture-pane", "-p", "-J", "-S", "-", "-t", "demo")

    def keys(self, *keys, literal=False):
        self.tmux("send-keys", "-t", "demo", *(["-l"] if literal else []), *keys)

    def ended(self):
        return os.path.exists(self.status) and os.path.getsize(self.status) > 0

    def until(self, what, test):
        end = time.monotonic() + BOUND
        while time.monotonic() < end:
            screen = self.screen()
            if test(screen):
                return screen
            for stop in STOPS:
                if stop in screen:
                    sys.stderr.write("demo: the step stopped with this screen:\n" + screen.rstrip() + "\n")
                    raise SystemExit(1)
            if self.ended():
                break
            time.sleep(0.05)
        screen = self.screen()
        if test(screen):
            return screen
        sys.stderr.write(f"demo: the screen did not show {what} within {BOUND:.0f} s; it shows:\n")
        sys.stderr.write(screen)
        raise SystemExit(1)

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True)


def number_of(screen, text):
    """The number of the first numbered control whose line shows text, else None."""
    for line in screen.splitlines():
        if text in line:
            m = re.match(r"\s*(\d+)\s", line)
            if m:
                return m.group(1)
    return None


def main():
    log, status = sys.argv[1], sys.argv[2]
    rest = sys.argv[3:]
    if not rest or rest[0] != "--":
        raise SystemExit(__doc__)
    rest = rest[1:]
    actions = []
    if ";;" in rest:
        at = rest.index(";;")
        rest, actions = rest[:at], rest[at + 1:]
    if os.path.exists(status):
        os.unlink(status)
    pane = Pane(" ".join(shlex.quote(a) for a in rest), status)
    try:
        for action in actions:
            kind, _, text = action.partition(":")
            if kind == "wait":
                pane.until(repr(text), lambda s: text in s)
            elif kind == "gone":
                pane.until(f"the end of {text!r}", lambda s: text not in s)
            elif kind == "pick":
                screen = pane.until(f"a numbered control showing {text!r}",
                                    lambda s: number_of(s, text) is not None)
                pane.keys(number_of(screen, text), literal=True)
                pane.keys("Enter")
            elif kind == "type":
                pane.keys(text, literal=True)
                pane.keys("Enter")
            elif kind == "enter":
                pane.keys("Enter")
            elif kind == "esc":
                pane.keys("Escape")
            elif kind == "ctrlc":
                pane.keys("C-c")
            else:
                raise SystemExit(f"demo: unknown action {action!r}")
        pane.until("the end of the command", lambda s: pane.ended())
    finally:
        with open(log, "a", encoding="utf-8") as f:
            f.write(pane.history().rstrip() + "\n")
        code = open(status).read().strip() if pane.ended() else "1"
        pane.close()
    sys.exit(int(code))


main()
