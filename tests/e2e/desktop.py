"""Real processes on real (virtual) X displays, driven and observed only from outside.

Each user of an end-to-end run gets a display of their own with a real window manager, a session
bus and a Secret Service of their own, and their own home folders; the application under test
is the built `zelko` executable. Everything is checked through the X server (windows, geometry,
properties, screenshots), the local backend's database and the application's debug log.
"""

import json
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import tempfile
import time
import urllib.request


class Timeout(AssertionError):
    pass


def wait_for(what, predicate, timeout=40.0, interval=0.05):
    """Polls `predicate` until it returns something truthy; that value is returned."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Timeout(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


def run(args, env=None, check=True, timeout=20):
    done = subprocess.run(args, env=env, capture_output=True, text=True, timeout=timeout)
    if check and done.returncode != 0:
        raise AssertionError(f"{args[0]} failed ({done.returncode}): {done.stderr.strip()}")
    return done.stdout


def make_bundle(executable, folder, backend_url):
    """A copy of the application in a folder of its own with an Info.json that points it at the
    given backend (the application reads its configuration from beside its executable)."""
    os.makedirs(folder, exist_ok=True)
    target = os.path.join(folder, "zelko")
    shutil.copy2(executable, target)
    info = {}
    built = os.path.join(os.path.dirname(executable), "Info.json")
    if os.path.exists(built):
        with open(built) as f:
            info = json.load(f)
    info.update({"CONVEX_URL": backend_url, "CONVEX_SITE_URL": backend_url, "POSTHOG_KEY": ""})
    with open(os.path.join(folder, "Info.json"), "w") as f:
        json.dump(info, f)
    return target


class Backend:
    """The local backend on a free loopback port, with a data folder of its own."""

    def __init__(self, executable, data, hold_seconds=5, port=0):
        """`port` 0 picks a free one; a backend started again on the same data folder and port
        is the same backend to its clients."""
        self.data = data
        self.proc = subprocess.Popen(
            [executable, "--port", str(port), "--data", data, "--hold-seconds", str(hold_seconds)],
            stdout=subprocess.PIPE, stderr=open(os.path.join(data, "..", "backend.log"), "a"),
            text=True)
        line = self.proc.stdout.readline()
        match = re.search(r"(http://127\.0\.0\.1:\d+)", line)
        if not match:
            raise AssertionError(f"backend did not start: {line!r}")
        self.url = match.group(1)
        self.port = int(self.url.rsplit(":", 1)[1])

    def sign_up(self, username, password="correct horse"):
        """Creates an account through the account service; returns its session token."""
        body = json.dumps({"email": f"{username}@example.com", "password": password,
                           "username": username, "name": username}).encode()
        request = urllib.request.Request(f"{self.url}/api/auth/sign-up/email", data=body,
                                         headers={"content-type": "application/json"},
                                         method="POST")
        with urllib.request.urlopen(request, timeout=20) as answer:
            return answer.headers["set-auth-token"]

    def query(self, sql, *params):
        with sqlite3.connect(f"file:{self.data}/zelko.sqlite?mode=ro", uri=True, timeout=5) as db:
            return db.execute(sql, params).fetchall()

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()


class Display:
    """Xvfb on a display number it picks itself, with openbox managing its windows."""

    def __init__(self, workdir, size="1512x982"):
        self.workdir = workdir
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{size}x24", "-nolisten", "tcp",
             "-noreset"], pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            raise AssertionError("Xvfb did not start")
        self.name = f":{number}"
        self.env = dict(os.environ, DISPLAY=self.name)
        rc = os.path.join(workdir, "openbox-rc.xml")
        with open("/etc/xdg/openbox/rc.xml") as src, open(rc, "w") as dst:
            dst.write(re.sub(r"<number>\d+</number>", "<number>2</number>", src.read()))
        self.wm = subprocess.Popen(["openbox", "--sm-disable", "--config-file", rc], env=self.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("the window manager", lambda: "window id" in self.x(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False))

    def x(self, args, check=True):
        return run(args, env=self.env, check=check)

    def screenshot(self, path):
        self.x(["import", "-window", "root", path])

    def windows(self, pid):
        """The visible windows of a process: {id: (x, y, width, height)}."""
        out = self.x(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], check=False)
        found = {}
        for wid in out.split():
            geo = self.x(["xdotool", "getwindowgeometry", "--shell", wid], check=False)
            values = dict(line.split("=", 1) for line in geo.split() if "=" in line)
            if "WIDTH" in values:
                found[int(wid)] = tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
        return found

    def prop(self, wid, name):
        return self.x(["xprop", "-id", str(wid), name], check=False)

    def active_window(self):
        out = self.x(["xprop", "-root", "_NET_ACTIVE_WINDOW"], check=False)
        match = re.search(r"window id # (0x[0-9a-f]+)", out)
        return int(match.group(1), 16) if match else 0

    def click(self, x, y, button=1):
        self.x(["xdotool", "mousemove", "--sync", str(x), str(y)])
        self.x(["xdotool", "click", str(button)])

    def move(self, x, y):
        self.x(["xdotool", "mousemove", "--sync", str(x), str(y)])

    def type(self, text):
        self.x(["xdotool", "type", "--delay", "30", text])

    def key(self, *keys):
        self.x(["xdotool", "key", *keys])

    def clipboard(self):
        return self.x(["xclip", "-o", "-selection", "clipboard"], check=False)

    def stop(self):
        for proc in (self.wm, self.xvfb):
            proc.terminate()
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()


class User:
    """One person: their home, their session bus and keyring, their running `zelko`."""

    def __init__(self, name, workdir, display, zelko):
        self.name = name
        self.display = display
        self.zelko = zelko
        self.home = os.path.join(workdir, name)
        runtime = os.path.join(self.home, "run")
        for sub in ("", "config", "data", "cache", "run"):
            os.makedirs(os.path.join(self.home, sub), exist_ok=True)
        os.chmod(runtime, 0o700)
        self.env = dict(display.env, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                        XDG_DATA_HOME=os.path.join(self.home, "data"),
                        XDG_CACHE_HOME=os.path.join(self.home, "cache"), XDG_RUNTIME_DIR=runtime,
                        QT_QPA_PLATFORM="xcb",
                        QT_LOGGING_RULES="zelko.*.debug=true")
        self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        out = run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                  env=self.env).split()
        self.env["DBUS_SESSION_BUS_ADDRESS"], self.bus_pid = out[0], int(out[1])
        self._start_keyring()
        self.proc = None
        self.log_path = os.path.join(self.home, "zelko.log")

    def _start_keyring(self):
        unlock = subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets"],
                                input="zelko-test", env=self.env, capture_output=True, text=True)
        start = subprocess.run(["gnome-keyring-daemon", "--start", "--components=secrets"],
                               env=self.env, capture_output=True, text=True)
        for line in (unlock.stdout + start.stdout).splitlines():
            if "=" in line:
                key, value = line.split("=", 1)
                self.env[key] = value

        # The login collection appears just after the daemon answers; storing before that
        # would ask a prompter to create one.
        def collection():
            alias = subprocess.run(
                ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                 "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.ReadAlias",
                 "string:default"], env=self.env, capture_output=True, text=True)
            return "collection/" in alias.stdout

        def ready():
            probe = subprocess.run(["secret-tool", "store", "--label=probe", "zelko-probe", "1"],
                                   input=b"probe", env=self.env, capture_output=True, timeout=10)
            return probe.returncode == 0

        wait_for(f"{self.name}'s keyring collection", collection, timeout=15, interval=0.1)

        wait_for(f"{self.name}'s keyring", ready, timeout=15, interval=0.1)
        subprocess.run(["secret-tool", "clear", "zelko-probe", "1"], env=self.env)

    def store_session(self, token):
        """Puts a session token into this user's keyring, where the application keeps it."""
        subprocess.run(
            ["secret-tool", "store", "--label=zelko session", "service", "com.quillmarsh.zelko",
             "account", "session"], input=token.encode(), env=self.env, check=True,
            capture_output=True)

    def start(self, *urls):
        self.proc = subprocess.Popen([self.zelko, *urls], env=self.env, stdout=subprocess.DEVNULL,
                                     stderr=open(self.log_path, "a"))
        return self.proc

    def hand_over(self, *urls):
        """A second start of the application: hands the URLs to the running one and exits."""
        second = subprocess.run([self.zelko, *urls], env=self.env, capture_output=True, timeout=20)
        return second.returncode

    def log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
        pid = self.env.get("GNOME_KEYRING_PID")
        for p in (pid, self.bus_pid):
            if p:
                try:
                    os.kill(int(p), signal.SIGTERM)
                except (ProcessLookupError, ValueError):
                    pass
