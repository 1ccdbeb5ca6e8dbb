#!/usr/bin/python3
"""End-to-end tests of the desktop host: the real test host binary under Xvfb, driven by
WebKitWebDriver, with a recording notification service on a private bus and a recording
stand-in for the system opener. Run inside `dbus-run-session` (see run.sh).

Usage: run_e2e.py <build dir>"""
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.request
from http.server import HTTPServer, SimpleHTTPRequestHandler
from pathlib import Path

HERE = Path(__file__).resolve().parent
BUILD = Path(sys.argv[1]).resolve()
HOST = BUILD / "desktop" / "velmora-desktop-testhost"
WAIT = 45  # seconds any single expected event may take on a busy machine


def wait_for(predicate, what, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def lines(path):
    p = Path(path)
    return p.read_text(encoding="utf-8").splitlines() if p.exists() else []


class Environment:
    """Private XDG folders, the opener stand-in and the notification recorder."""

    def __init__(self, root):
        self.root = Path(root)
        self.root.mkdir(parents=True)
        self.env = dict(os.environ)
        for name in ("CONFIG", "DATA", "STATE", "CACHE"):
            d = self.root / name.lower()
            d.mkdir()
            self.env[f"XDG_{name}_HOME"] = str(d)
        runtime = self.root / "runtime"
        runtime.mkdir(mode=0o700)
        self.env["XDG_RUNTIME_DIR"] = str(runtime)
        self.env["NO_AT_BRIDGE"] = "1"
        self.env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
        self.opened = self.root / "opened.txt"
        self.notified = self.root / "notified.jsonl"
        self.events = self.root / "events.txt"
        self.env["VELMORA_E2E_OPENED"] = str(self.opened)
        self.env["VELMORA_TEST_EVENTS"] = str(self.events)
        apps = self.root / "data" / "applications"
        apps.mkdir(parents=True)
        (apps / "velmora-fake-opener.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Fake opener\n"
            f"Exec={HERE / 'fake-opener.sh'} %u\n"
            "MimeType=x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/http;\n")
        (self.root / "config" / "mimeapps.list").write_text(
            "[Default Applications]\n"
            "x-scheme-handler/https=velmora-fake-opener.desktop\n"
            "x-scheme-handler/http=velmora-fake-opener.desktop\n"
            "x-scheme-handler/mailto=velmora-fake-opener.desktop\n")
        self.recorder = None

    def start_recorder(self):
        self.recorder = subprocess.Popen(
            ["/usr/bin/python3", str(HERE / "notification_recorder.py"), str(self.notified)],
            stdout=subprocess.PIPE, env=self.env, text=True)
        assert self.recorder.stdout.readline().strip() == "ready"

    def stop_recorder(self):
        if self.recorder:
            self.recorder.terminate()
            self.recorder.wait(timeout=10)
            self.recorder = None
            time.sleep(0.3)  # let the bus forget the name

    def log_text(self):
        log = self.root / "state" / "com.velmora.desktop" / "logs" / "Velmora.log"
        return log.read_text() if log.exists() else ""


class WebDriver:
    """The few W3C WebDriver calls the tests need, against WebKitWebDriver."""

    def __init__(self, env):
        self.port = free_port()
        self.proc = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.base = f"http://127.0.0.1:{self.port}"
        wait_for(self._up, "WebKitWebDriver")
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": str(HOST), "args": []}}}}
        self.session = self.call("POST", "/session", caps)["sessionId"]

    def _up(self):
        try:
            urllib.request.urlopen(self.base + "/status", timeout=1)
            return True
        except OSError:
            return False

    def call(self, method, path, body=None):
        if path != "/session" and not path.startswith("/session/"):
            path = f"/session/{self.session}{path}"
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=60) as r:
                return json.loads(r.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            raise AssertionError(f"{method} {path}: {e.code} {e.read()[:300]!r}")

    def script(self, source, *args):
        return self.call("POST", "/execute/sync", {"script": source, "args": list(args)})

    def async_script(self, source, *args):
        return self.call("POST", "/execute/async", {"script": source, "args": list(args)})

    def url(self):
        return self.call("GET", "/url")

    def click(self, css):
        el = self.call("POST", "/element", {"using": "css selector", "value": css})
        key = next(iter(el))
        self.call("POST", f"/element/{el[key]}/click", {})

    def close(self):
        hosts = host_processes_under(self.proc.pid)
        try:
            self.call("DELETE", "")
        except Exception:
            pass
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        # Ending the session closes the program's window; when the driver's request is lost on a
        # busy machine, the program would outlive its driver and the next test would find two
        # copies. It is ended here instead, and the log says so.
        for pid in hosts:
            if not wait_until_gone(pid, 15):
                print(f"note: the program (pid {pid}) outlived its WebDriver session; ending it",
                      flush=True)
                os.kill(pid, signal.SIGTERM)
                if not wait_until_gone(pid, 10):
                    os.kill(pid, signal.SIGKILL)


def host_processes_under(parent):
    """The copies of the program among the descendants of `parent`."""
    children = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
            ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(ppid, []).append(int(entry.name))
    found, todo = [], [parent]
    while todo:
        for pid in children.get(todo.pop(), []):
            todo.append(pid)
            try:
                if Path(f"/proc/{pid}/exe").resolve() == HOST.resolve():
                    found.append(pid)
            except OSError:
                pass
    return found


def wait_until_gone(pid, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            stat = Path(f"/proc/{pid}/stat").read_text()
        except OSError:
            return True
        if stat[stat.rindex(")") + 2] == "Z":  # exited, not yet reaped by its parent
            return True
        time.sleep(0.1)
    return False


INVOKE = """
const [cmd, args, done] = arguments;
window.__VELMORA__.invoke(cmd, args).then(() => done("ok"), e => done("err:" + e.message));
"""

TESTS = []


def test(fn):
    TESTS.append(fn)
    return fn


# --- Tests against one running host (WebDriver session) -----------------------------------


@test
def page_renders_from_the_embedded_table(ctx):
    d = ctx.driver
    wait_for(lambda: d.script("return document.readyState") == "complete", "page load")
    assert d.url() == "velmora://localhost/", d.url()
    assert d.script("return document.getElementById('heading').textContent") == "Velmora test page"
    assert d.script("return window.__fixtureScriptRan === true"), "the embedded script did not run"
    wait_for(lambda: any(e.startswith("revealed:") for e in lines(ctx.env.events)), "reveal")


@test
def html_responses_carry_the_policy(ctx):
    policy = ctx.driver.async_script(
        "const done = arguments[0];"
        "fetch('/students').then(r => done(r.headers.get('content-security-policy')),"
        "                        e => done('fetch failed: ' + e));")
    assert policy and "script-src 'self' 'sha256-" in policy, policy
    assert "'nonce-" in policy and "style-src 'self' 'unsafe-inline';" in policy, policy
    assert "connect-src 'self' ipc: http://ipc.localhost http://127.0.0.1:54321 ws://127.0.0.1:54321" in policy


@test
def an_injected_inline_script_does_not_run(ctx):
    ran = ctx.driver.async_script(
        "const done = arguments[0];"
        "let refused = false;"
        "document.addEventListener('securitypolicyviolation', () => { refused = true; });"
        "const s = document.createElement('script');"
        "s.textContent = 'window.__inlineRan = true';"
        "document.body.appendChild(s);"
        "setTimeout(() => done({ran: window.__inlineRan === true, refused}), 300);")
    assert ran == {"ran": False, "refused": True}, ran


@test
def notify_round_trips_through_the_bridge(ctx):
    d = ctx.driver
    assert d.async_script(INVOKE, "notify", {"title": "T" * 100, "body": "😀" * 250}) == "ok"
    record = json.loads(wait_for(lambda: lines(ctx.env.notified), "a notification")[-1])
    assert record["title"] == "T" * 80 and record["body"] == "😀" * 200, record
    assert record["app"] == "Velmora"
    assert d.async_script(INVOKE, "notify", {"title": 5, "body": "x"}).startswith("err:invalid args")
    assert d.async_script(INVOKE, "no_such_command", {}) == "err:command no_such_command not found"


@test
def notify_without_a_notification_service_is_an_error_not_a_crash(ctx):
    ctx.env.stop_recorder()
    try:
        answer = ctx.driver.async_script(INVOKE, "notify", {"title": "t", "body": "b"})
        assert answer.startswith("err:") and "org.freedesktop.Notifications" in answer, answer
        assert ctx.driver.script("return 1 + 1") == 2, "the host must keep running"
    finally:
        ctx.env.start_recorder()


@test
def open_external_round_trips_through_the_bridge(ctx):
    d = ctx.driver
    cases = [
        ("HTTPS://Example.COM/Path?q=1", "ok"),
        ("mailto:team@example.org", "ok"),
        ("http://example.org/", "err:blocked"),
        ("ftp://example.org/", "err:blocked"),
        ("not a url", "err:relative URL without a base"),
    ]
    for url, expected in cases:
        assert d.async_script(INVOKE, "open_external", {"url": url}) == expected, url
    wait_for(lambda: len(lines(ctx.env.opened)) >= 2, "the opener")
    time.sleep(0.5)
    assert lines(ctx.env.opened) == ["https://example.com/Path?q=1", "mailto:team@example.org"], \
        lines(ctx.env.opened)


@test
def an_outside_https_link_goes_to_the_opener_and_the_window_stays(ctx):
    d = ctx.driver
    before = len(lines(ctx.env.opened))
    d.click("#outside-https")
    wait_for(lambda: len(lines(ctx.env.opened)) > before, "the opener")
    assert lines(ctx.env.opened)[-1] == "https://example.org/outside?from=page"
    d.click("#outside-http")  # refused silently: nothing opens
    time.sleep(0.5)
    assert len(lines(ctx.env.opened)) == before + 1
    assert d.url() == "velmora://localhost/", d.url()
    d.click("#popup")  # window.open from a click handler
    wait_for(lambda: lines(ctx.env.opened)[-1] == "https://example.org/popup", "window.open")
    assert d.url() == "velmora://localhost/"


@test
def an_internal_link_navigates_inside_the_window(ctx):
    d = ctx.driver
    d.click("#internal")
    wait_for(lambda: d.url() == "velmora://localhost/about", "internal navigation")
    wait_for(lambda: d.script("return document.getElementById('heading')?.textContent") == "About page",
             "the about page")
    d.script("location.href = 'velmora://localhost/index.html'")
    wait_for(lambda: d.url() == "velmora://localhost/index.html", "back to the start page")


@test
def a_second_start_focuses_the_first_window_and_exits(ctx):
    wait_for(lambda: window_ids(ctx), "the window")
    start = subprocess.run([str(HOST), "--some", "argument"], env=ctx.env.env, timeout=WAIT,
                           capture_output=True, text=True)
    assert start.returncode == 0, start.stderr
    wait_for(lambda: "second-start" in lines(ctx.env.events), "the first copy to hear it")
    assert len(window_ids(ctx)) == 1, "a second window opened"
    focused = subprocess.run(["xdotool", "getwindowfocus"], env=ctx.env.env, capture_output=True,
                             text=True).stdout.strip()
    assert focused in window_ids(ctx), (focused, window_ids(ctx))


@test
def the_backend_setting_reaches_the_page(ctx):
    """A district's own server, named in the user's configuration file, is the one the page is
    told about, the policy allows and the page's requests reach."""
    seen = []

    class Backend(SimpleHTTPRequestHandler):
        def do_GET(self):
            seen.append(self.path)
            self.send_response(200)
            self.send_header("Access-Control-Allow-Origin", "*")
            self.send_header("Content-Type", "text/plain")
            self.end_headers()
            self.wfile.write(b"district server")

        def log_message(self, *args):
            pass

    server = HTTPServer(("127.0.0.1", 0), Backend)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{server.server_port}"
    conf = ctx.env.root / "config" / "velmora" / "desktop.conf"
    conf.parent.mkdir(exist_ok=True)
    conf.write_text(f"# set by the district\nbackend_url = {url}/\n")
    if ctx.driver:
        ctx.driver.close()  # one copy of the program at a time: wait for it to be gone
        ctx.driver = None
        wait_for(lambda: not window_ids(ctx), "the first copy to close")
    try:
        driver = WebDriver(ctx.env.env)
        try:
            wait_for(lambda: driver.script("return document.readyState") == "complete", "page load")
            assert driver.script("return window.__VELMORA__.backendUrl") == url
            policy = driver.async_script(
                "const done = arguments[0];"
                "fetch('/students').then(r => done(r.headers.get('content-security-policy')));")
            assert f"connect-src 'self' ipc: http://ipc.localhost {url} ws://127.0.0.1:{server.server_port}" in policy, policy
            answer = driver.async_script(
                "const [base, done] = arguments;"
                "fetch(base + '/rest/v1/probe').then(r => r.text()).then(done, e => done('failed: ' + e));",
                url)
            assert answer == "district server", answer
            assert "/rest/v1/probe" in seen, seen
        finally:
            driver.close()
    finally:
        conf.unlink()
        server.shutdown()


def window_ids(ctx):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Velmora$"],
                         env=ctx.env.env, capture_output=True, text=True).stdout.split()
    return out


# --- The update cycle (its own host, no WebDriver) ----------------------------------------


class ReleaseServer:
    """A local HTTPS server with a throwaway certificate, serving a manifest and a release."""

    def __init__(self, root):
        self.root = Path(root)
        self.root.mkdir(parents=True)
        self.www = self.root / "www" / "downloads"
        self.www.mkdir(parents=True)
        self.cert = self.root / "cert.pem"
        key = self.root / "key.pem"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", str(key), "-out", str(self.cert)], check=True,
                       capture_output=True)
        www = str(self.root / "www")

        class Handler(SimpleHTTPRequestHandler):
            def __init__(self, *a, **kw):
                super().__init__(*a, directory=www, **kw)

            def log_message(self, *a):
                pass

        self.httpd = HTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(str(self.cert), str(key))
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()
        # Signing keys made for this run only.
        self.pub = self.root / "release.pub"
        self.sec = self.root / "release.key"
        subprocess.run(["minisign", "-G", "-W", "-f", "-p", str(self.pub), "-s", str(self.sec)],
                       check=True, capture_output=True)

    def publish(self, version, payload, tamper=False):
        release = self.www / f"velmora-{version}"
        release.write_bytes(payload)
        subprocess.run(["minisign", "-S", "-s", str(self.sec), "-m", str(release),
                        "-x", str(release) + ".minisig"], check=True, capture_output=True)
        if tamper:
            release.write_bytes(payload + b"# changed after signing\n")
        manifest = {"version": version, "notes": "", "pub_date": "2026-12-14T00:00:00Z",
                    "platforms": {"linux-x86_64": {
                        "url": f"https://127.0.0.1:{self.port}/downloads/velmora-{version}",
                        "signature": (Path(str(release) + ".minisig")).read_text()}}}
        (self.www / "latest.json").write_text(json.dumps(manifest))

    def close(self):
        self.httpd.shutdown()


def window_position(env, window):
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], env=env.env,
                         capture_output=True, text=True).stdout
    values = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return int(values["X"]), int(values["Y"])


def run_update(ctx, tamper):
    """One start of a copy of the host against a local release server. These starts also
    carry the placement checks that need a fresh start: a corrupt placement file (start
    centred, file rewritten) and a placement on a monitor that is gone (moved on screen)."""
    server = ReleaseServer(ctx.tmp / ("server-tampered" if tamper else "server-good"))
    try:
        install_dir = ctx.tmp / ("install-tampered" if tamper else "install-good")
        install_dir.mkdir()
        exe = install_dir / "velmora-desktop"
        shutil.copy2(HOST, exe)
        marker = install_dir / "restarted.txt"
        payload = f"#!/bin/sh\necho \"restarted $*\" > '{marker}'\n".encode()
        server.publish("0.2.0", payload, tamper=tamper)

        env = Environment(ctx.tmp / ("env-tampered" if tamper else "env-good"))
        state_file = env.root / "config" / "com.velmora.desktop" / ".window-state.json"
        state_file.parent.mkdir(parents=True)
        if tamper:
            # Placed on a monitor that is gone (far left), saved while hidden.
            state_file.write_text(json.dumps({"main": {
                "width": 1000, "height": 700, "x": -5000, "y": 100, "prev_x": -5000, "prev_y": 100,
                "maximized": False, "visible": False, "decorated": True, "fullscreen": False}}))
        else:
            state_file.write_text("{ this is not json")
        env.env.update({
            "DISPLAY": os.environ["DISPLAY"],
            "VELMORA_TEST_UPDATE_ENDPOINT": f"https://127.0.0.1:{server.port}/downloads/latest.json",
            "VELMORA_TEST_UPDATE_PUBLIC_KEY": server.pub.read_text(),
            "VELMORA_TEST_UPDATE_CA_FILE": str(server.cert),
        })
        host = subprocess.Popen([str(exe), "--after-update"], env=env.env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            ctx.diagnose = lambda: f"log: {env.log_text()!r} events: {lines(env.events)}"
            dialog = wait_for(lambda: subprocess.run(
                ["xdotool", "search", "--onlyvisible", "--name", "^Update available$"],
                env=env.env, capture_output=True, text=True).stdout.split(), "the update prompt")[0]
            subprocess.run(["xdotool", "windowfocus", dialog], env=env.env, check=True)
            time.sleep(0.3)
            subprocess.run(["xdotool", "key", "--window", dialog, "Return"], env=env.env, check=True)
            main_window = wait_for(lambda: subprocess.run(
                ["xdotool", "search", "--onlyvisible", "--name", "^Velmora$"],
                env=env.env, capture_output=True, text=True).stdout.split(), "the main window")[0]
            if tamper:
                x, y = window_position(env, main_window)
                assert 0 <= x < 1600 and 0 <= y < 1000, f"window left off screen at {x},{y}"
                wait_for(lambda: "update install failed" in env.log_text(), "the install failure")
                assert "does not match" in env.log_text(), env.log_text()
                time.sleep(1)
                assert host.poll() is None, "the program must keep running"
                assert not marker.exists(), "a tampered release ran"
                assert exe.read_bytes() == HOST.read_bytes(), "the program file changed"
                host.terminate()
                host.wait(timeout=WAIT)
                saved = json.loads(state_file.read_text())["main"]
                assert 0 <= saved["x"] < 1600, saved
            else:
                wait_for(marker.exists, "the restarted program")
                assert marker.read_text().strip() == "restarted --after-update", marker.read_text()
                assert exe.read_bytes() == payload
                host.wait(timeout=WAIT)  # the old copy ended after handing over
                assert "window state not restored" in env.log_text(), env.log_text()
                saved = json.loads(state_file.read_text())  # the corrupt file was replaced
                assert saved["main"]["width"] > 0, saved
        finally:
            if host.poll() is None:
                host.terminate()
                host.wait(timeout=10)
    finally:
        server.close()


@test
def a_good_update_is_offered_installed_and_restarted(ctx):
    run_update(ctx, tamper=False)


@test
def a_tampered_update_never_runs(ctx):
    run_update(ctx, tamper=True)


# --- Runner -------------------------------------------------------------------------------


class Context:
    pass


def main():
    if not HOST.exists():
        print(f"desktop e2e: {HOST} is missing")
        print("0 passed, 1 failed")
        return 1
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    display = ":" + xvfb.stdout.readline().strip()
    os.environ["DISPLAY"] = display
    tmp = Path(tempfile.mkdtemp(prefix="velmora-desktop-e2e-"))
    ctx = Context()
    ctx.tmp = tmp
    ctx.env = Environment(tmp / "env")
    ctx.env.env["DISPLAY"] = display
    ctx.env.start_recorder()
    passed, failed = 0, []
    only = os.environ.get("VELMORA_E2E_ONLY")
    try:
        ctx.driver = WebDriver(ctx.env.env)
        for fn in TESTS:
            if only and only not in fn.__name__:
                continue
            if fn.__name__.startswith(("a_good_update", "a_tampered_update")) and ctx.driver:
                ctx.driver.close()  # the update tests run their own copies
                ctx.driver = None
            ctx.diagnose = None
            try:
                fn(ctx)
                passed += 1
                print(f"ok    {fn.__name__}")
            except Exception as e:
                failed.append(fn.__name__)
                print(f"FAIL  {fn.__name__}: {e}")
                if getattr(ctx, "diagnose", None):
                    print("      " + ctx.diagnose())
                traceback.print_exc(limit=2)
    except Exception as e:
        failed.append("setup")
        print(f"FAIL  setup: {e}")
        traceback.print_exc(limit=3)
    finally:
        if getattr(ctx, "driver", None):
            ctx.driver.close()
        ctx.env.stop_recorder()
        xvfb.send_signal(signal.SIGTERM)
        xvfb.wait(timeout=10)
        shutil.rmtree(tmp, ignore_errors=True)
    print(f"desktop-e2e: {passed} passed, {len(failed)} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
