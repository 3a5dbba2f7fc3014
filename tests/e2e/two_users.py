#!/usr/bin/python3
"""Two people, two real `zelko` processes, one local backend, nothing faked in between.

Each user has a display of their own (with a window manager), a session bus, a keyring and
home folders; they are driven only with real X input and checked only from outside: windows
and geometry from the X server, the backend's stored state, the application's debug log, and
screenshots named after each step (kept in the artefacts folder).

Usage: two_users.py ZELKO DEVSERVER ARTIFACTS
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import Backend, Display, User, Timeout, make_bundle, wait_for  # noqa: E402

# Where the onboarding window's controls are, from its top-left corner (a fixed 420x560 card
# whose content is laid out the same on every machine: the font ships with the application).
LETS_GO = (210, 377)
SKIP_CODE = (210, 400)
SKIP_PHOTO = (210, 468)
INVITE_SOMEONE = (210, 339)


class Person:
    def __init__(self, name, work, bundle, artifacts):
        self.name = name
        os.makedirs(os.path.join(work, name), exist_ok=True)
        self.display = Display(os.path.join(work, name))
        self.user = User(name, work, self.display, bundle)
        self.artifacts = artifacts
        self.shots = 0

    def shot(self, what):
        self.shots += 1
        self.display.screenshot(os.path.join(self.artifacts, f"{self.name}-{self.shots:02d}-{what}.png"))

    def log_lines(self, pattern):
        return [m for m in (re.search(pattern, line) for line in self.user.log().splitlines()) if m]

    def wait_log(self, what, pattern, count=1, timeout=40):
        """Waits until the application's log holds `count` lines matching `pattern`."""
        return wait_for(f"{self.name}: {what}", lambda: self.log_lines(pattern)[count - 1:] and
                        self.log_lines(pattern), timeout)

    def onboarding_window(self, timeout=30):
        def find():
            for wid, (x, y, w, h) in self.display.windows(self.user.proc.pid).items():
                if (w, h) == (420, 560):
                    return wid, x, y
            return None
        return wait_for(f"{self.name}'s onboarding window", find, timeout)

    def notch_window(self, timeout=30):
        def find():
            for wid, geo in self.display.windows(self.user.proc.pid).items():
                if geo[1] == 0 and geo[2] != 420:
                    return wid, geo
            return None
        return wait_for(f"{self.name}'s notch", find, timeout)

    def click_in(self, window, point):
        _, x, y = window
        self.display.click(x + point[0], y + point[1])

    def step(self, name, count=1):
        """Waits for onboarding to reach a step and hand the keyboard to its first field."""
        self.wait_log(f"step {name}", rf"zelko\.onboarding: step .*\b{name}\b", count)

    def focused(self, count):
        """Waits for the `count`-th hand-over of the keyboard to a step's first field (the
        welcome step counts as the first)."""
        self.wait_log("focus in the first field", r"first field focused", count)

    def stop(self):
        self.user.stop()
        self.display.stop()


def changed_pixels(a, b, crop):
    """How many pixels of the `crop` geometry differ between two screenshots."""
    done = subprocess.run(["compare", "-metric", "AE", "-extract", crop, a, b, "null:"],
                          capture_output=True, text=True)
    return int(float(done.stderr.split()[0]))


def sign_up(person, window, username, focus_count):
    """From the username step: types the username, password and e-mail, creating the account."""
    person.step("username")
    person.focused(focus_count)
    person.display.type(username)
    person.display.key("Return")
    person.step("password")
    person.focused(focus_count + 1)
    person.display.type("correct horse")
    person.display.key("Return")
    person.step("email")
    person.focused(focus_count + 2)
    person.display.type(f"{username}@example.com")
    person.shot("email")
    person.display.key("Return")
    person.step("photo")
    person.shot("photo")


def main():
    zelko, devserver, artifacts = sys.argv[1:4]
    os.makedirs(artifacts, exist_ok=True)
    work = tempfile.mkdtemp(prefix="zelko-e2e-")
    backend = alice = bob = None
    try:
        os.makedirs(os.path.join(work, "backend"))
        backend = Backend(devserver, os.path.join(work, "backend"))
        bundle = make_bundle(zelko, os.path.join(work, "bundle"), backend.url)

        # 1. Alice starts with no session: onboarding; she signs up, skips code and photo, and
        #    reaches the gate, where "invite someone" puts a link on her clipboard.
        alice = Person("alice", work, bundle, artifacts)
        alice.user.start()
        window = alice.onboarding_window()
        alice.shot("welcome")
        alice.click_in(window, LETS_GO)
        alice.step("code")
        alice.click_in(window, SKIP_CODE)
        sign_up(alice, window, "alice", 3)
        assert backend.query("SELECT username FROM users") == [("alice",)]
        alice.click_in(window, SKIP_PHOTO)
        alice.step("gate")
        alice.shot("gate")
        alice.click_in(window, INVITE_SOMEONE)
        link = wait_for("the invitation link on alice's clipboard",
                        lambda: re.search(r"/i/([A-Z0-9]{4}-[A-Z0-9]{4})", alice.display.clipboard()))
        code = link.group(1)
        alice.shot("link-copied")
        assert backend.query("SELECT count(*) FROM invites WHERE code = ?", code) == [(1,)]

        # 2. Bob starts with the link as a zelko: URL; signs up with the code in the field.
        bob = Person("bob", work, bundle, artifacts)
        bob.user.start(f"zelko://invite/{code}")
        bwindow = bob.onboarding_window()
        bob.click_in(bwindow, LETS_GO)
        bob.step("code")
        bob.focused(2)
        bob.shot("code-from-link")
        bob.display.key("Return")
        sign_up(bob, bwindow, "bob", 3)
        wait_for("the code redeemed", lambda: backend.query(
            "SELECT u.username FROM invites i JOIN users u ON u.id = i.used_by WHERE i.code = ?",
            code) == [("bob",)])
        bob.click_in(bwindow, SKIP_PHOTO)

        # 3. Both strips appear: Bob's onboarding finished with a friend, Alice's gate let go.
        bnotch = bob.notch_window()
        anotch = alice.notch_window()
        wait_for("alice's onboarding to close", lambda: not any(
            (g[2], g[3]) == (420, 560) for g in alice.display.windows(alice.user.proc.pid).values()))
        alice.wait_log("bob in alice's friends", r"friends: 1")
        bob.wait_log("alice in bob's friends", r"friends: 1")
        alice.shot("strip-with-bob")
        bob.shot("strip-with-alice")

        # The strip's items, from the panel's top-left corner, with one friend: the friend left
        # of the notch, then the own item, "plus" and "gear" right of it.
        def at(notch, dx):
            _, (x, y, w, h) = notch
            return x + w // 2 + dx, y + 12
        friend_face, own_item, gear = -114, 115, 195

        # 4. Alice clicks Bob's face: Bob is told. Then three quick clicks: one bump of tier 2.
        alice.display.click(*at(anotch, friend_face))
        alice.wait_log("the bump sent", r"bump to bob sent\b")
        wait_for("the first bump stored", lambda: backend.query(
            "SELECT tier FROM bumps ORDER BY created_at") == [(1,)])
        bob.wait_log("the incoming bump", r"incoming bump from alice tier 1")
        bob.shot("incoming-bump")
        alice.display.move(*at(anotch, friend_face))
        alice.display.x(["xdotool", "click", "--repeat", "3", "--delay", "150", "1"])
        wait_for("the second bump stored", lambda: len(backend.query("SELECT id FROM bumps")) == 2)
        assert backend.query("SELECT tier FROM bumps ORDER BY created_at") == [(1,), (2,)]
        bob.wait_log("the tier-2 bump", r"incoming bump from alice tier 2")
        bob.shot("incoming-tier-2")

        # 5. Bob chooses focus on his own item: his device reports it, Alice's strip follows.
        ring = f"30x30+{at(anotch, friend_face)[0] - 15}+0"
        before = os.path.join(work, "ring-before.png")
        alice.display.screenshot(before)
        friends_updates = len(alice.log_lines(r"friends: 1"))
        bob.display.click(*at(bnotch, own_item))
        bob.wait_log("focus chosen", r"chose focus resolved focus")
        wait_for("bob's focus stored", lambda: ("focus",) in backend.query(
            "SELECT d.state FROM devices d JOIN users u ON u.id = d.user_id WHERE u.username = 'bob'"))
        alice.wait_log("bob's new state", r"friends: 1", friends_updates + 1)
        after = os.path.join(artifacts, "alice-bob-in-focus.png")

        def ring_changed():
            alice.display.screenshot(after)
            return changed_pixels(before, after, ring) > 20
        wait_for("bob's ring to change on alice's strip", ring_changed, 10, 0.2)
        bob.shot("own-item-focus")

        # 6. Alice signs out from the settings menu: her strip goes, onboarding opens again.
        alice.display.click(*at(anotch, gear))
        alice.shot("settings-menu")
        alice.display.key("Up", "Up", "Return")  # the last two items: "quit zelko", "sign out"
        alice.wait_log("signing out", r"signed out")
        wait_for("alice's strip to go", lambda: not any(
            g[1] == 0 and g[2] != 420 for g in alice.display.windows(alice.user.proc.pid).values()))
        alice.onboarding_window()
        alice.shot("signed-out")
        assert backend.query("SELECT count(*) FROM sessions s JOIN users u ON u.id = s.user_id "
                             "WHERE u.username = 'alice'") == [(0,)]
        assert alice.user.proc.poll() is None and bob.user.proc.poll() is None
        print("two users: every step passed")
    finally:
        for person in (bob, alice):
            if person:
                person.stop()
        if backend:
            backend.stop()
        for person in (alice, bob):
            if person:
                shutil.copy(person.user.log_path, os.path.join(artifacts, f"{person.name}.log"))
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
