#!/usr/bin/python3
"""A stored session and no backend at start: the network comes up after the desktop session,
which is exactly when the login item starts zelko.

The real `zelko` starts with a session in its keyring while the local backend is down. It must
keep the session and show nothing (no onboarding window, no strip); once the backend is up again
on the same address it signs in by itself and shows the strip, with no input at all. Checked
from outside: the X server's windows, the backend's database and the application's log (which
must never hold the session token).

Usage: late_network.py ZELKO DEVSERVER ARTIFACTS
"""

import os
import re
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import Backend, Display, User, make_bundle, wait_for  # noqa: E402

UNCHECKED = r"could not check the stored session \(no connection\)"


def main():
    zelko, devserver, artifacts = sys.argv[1:4]
    os.makedirs(artifacts, exist_ok=True)
    work = tempfile.mkdtemp(prefix="zelko-late-network-")
    backend = display = user = None
    try:
        data = os.path.join(work, "backend")
        os.makedirs(data)
        backend = Backend(devserver, data)
        port = backend.port
        token = backend.sign_up("carol")
        bundle = make_bundle(zelko, os.path.join(work, "bundle"), backend.url)
        backend.stop()
        backend = None

        os.makedirs(os.path.join(work, "carol"), exist_ok=True)
        display = Display(os.path.join(work, "carol"))
        user = User("carol", work, display, bundle)
        user.store_session(token)
        user.start()

        seen = {}

        def windows():
            """The process's visible windows now; every one ever seen is remembered."""
            found = display.windows(user.proc.pid)
            seen.update(found)
            return found

        def unchecked_count():
            return len(re.findall(UNCHECKED, user.log()))

        # 1. The backend is down: the session cannot be checked. It is kept and checked again
        #    (three failed checks), and nothing is shown meanwhile.
        def checked_three_times():
            windows()
            return unchecked_count() >= 3
        wait_for("three checks of the stored session", checked_three_times, timeout=60)
        assert not seen, f"windows shown while offline: {seen}"
        assert user.proc.poll() is None, "zelko ended"
        display.screenshot(os.path.join(artifacts, "late-network-1-offline.png"))

        # 2. The backend comes back on the same address: zelko signs in by itself.
        backend = Backend(devserver, data, port=port)

        def strip():
            return [g for g in windows().values() if g[1] == 0 and (g[2], g[3]) != (420, 560)]
        wait_for("the strip", strip, timeout=60)
        wait_for("the restore in the log", lambda: "restored the stored session" in user.log())
        # Signed in on the real-time connection too: the backend takes the presence reports.
        wait_for("carol's presence", lambda: backend.query(
            "SELECT d.state FROM devices d JOIN users u ON u.id = d.user_id "
            "WHERE u.username = 'carol'") == [("online",)])
        display.screenshot(os.path.join(artifacts, "late-network-2-signed-in.png"))

        log = user.log()
        onboarding = [g for g in seen.values() if (g[2], g[3]) == (420, 560)]
        assert not onboarding, f"the onboarding window was shown: {onboarding}"
        assert "opening onboarding" not in log, "onboarding was opened"
        assert token not in log, "the session token reached the log"
        assert backend.query("SELECT count(*) FROM sessions") == [(1,)], "the session was ended"
        print(f"late network: kept the session through {unchecked_count()} failed checks, "
              "then signed in with no input")
    finally:
        if user:
            user.stop()
            shutil.copy(user.log_path, os.path.join(artifacts, "late-network.log"))
        if display:
            display.stop()
        if backend:
            backend.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
