#!/usr/bin/python3
"""The gateway's web page in a real browser (headless Chromium driven by Selenium), on loopback.

The simulator runs on a pseudo-terminal, the real hdmi-matrix-gateway owns it and serves HTTP on a
free loopback port. The page must route input 3 to output B (the simulator's state changes), take
a key press as well as a click, show a change made on the switch's front panel (through the
simulator's control channel) without a reload, and show the offline state when the simulator
stops. It also checks that presets survive a gateway killed and started again.

Usage: browser_page_test.py SIM_EXE GATEWAY_EXE [--screenshot FILE]
Prints the first-load size and time and the event latency after a front-panel change.
"""

import argparse
import json
import os
import select
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

POLL_S = 1.0


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_for(what, check, timeout=10.0, step=0.05):
    end = time.monotonic() + timeout
    while True:
        try:
            value = check()
        except Exception:  # the page may be mid-update
            value = None
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(step)


class Sim:
    def __init__(self, exe, folder):
        self.proc = subprocess.Popen(
            [exe, "--port-dir", folder, "--tcp-port", "0", "--control",
             "--connected-inputs", "1,2,3", "--connected-outputs", "A,B"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=open(os.path.join(folder, "sim.log"), "w"),
            text=True, bufsize=1)
        ready = self.readline(10)
        assert ready.startswith("READY"), "simulator: " + ready
        self.pty = dict(f.split("=", 1) for f in ready.split()[1:])["pty"]

    def readline(self, timeout):
        r, _, _ = select.select([self.proc.stdout], [], [], timeout)
        assert r, "the simulator does not answer"
        return self.proc.stdout.readline().strip()

    def control(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return self.readline(5)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(10)


class Gateway:
    def __init__(self, exe, pty, folder, http_port):
        self.args = [exe, "--port", pty, "--name", "hall", "--listen", "127.0.0.1:%d" % free_port(),
                     "--poll", str(POLL_S), "--discovery", "off",
                     "--http", "127.0.0.1:%d" % http_port,
                     "--presets", os.path.join(folder, "presets.json")]
        self.log = open(os.path.join(folder, "gateway.log"), "a")
        self.base = "http://127.0.0.1:%d" % http_port
        self.start()

    def start(self):
        self.proc = subprocess.Popen(self.args, stderr=self.log)
        wait_for("the gateway's HTTP", lambda: self.get("/api/switches/hall")["online"], 10)

    def get(self, path):
        with urllib.request.urlopen(self.base + path, timeout=5) as r:
            return json.load(r)

    def send(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=15) as r:
            return r.status

    def kill(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait(10)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(10)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("sim")
    ap.add_argument("gateway")
    ap.add_argument("--screenshot")
    ap.add_argument("--desk-screenshot")
    args = ap.parse_args()

    folder = tempfile.mkdtemp(prefix="hmg-browser-")
    sim = Sim(args.sim, folder)
    gw = Gateway(args.gateway, sim.pty, folder, free_port())
    driver = None
    try:
        # Presets outlive the process, even one killed without warning.
        assert gw.send("POST", "/api/switches/hall/presets",
                       {"name": "会議", "route": {"A": 2, "B": 1}, "arc": {"A": False}}) == 201
        gw.kill()
        gw.start()
        names = [p["name"] for p in gw.get("/api/switches/hall/presets")["presets"]]
        assert names == ["会議"], names

        opts = Options()
        for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                  "--window-size=390,844", "--lang=ja", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update",
                  "--disable-sync", "--disable-default-apps"):
            opts.add_argument(a)
        driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=opts)
        driver.set_window_size(390, 844)

        t0 = time.monotonic()
        driver.get(gw.base + "/")
        card = '[data-switch="hall"]'
        wait_for("the switch's card online",
                 lambda: driver.find_element(By.CSS_SELECTOR, card + '[data-online="true"]'))
        shown = time.monotonic() - t0
        # What the first load cost: the document and every resource it fetched.
        perf = driver.execute_script("""
            const nav = performance.getEntriesByType('navigation')[0];
            const res = performance.getEntriesByType('resource');
            const sizes = res.filter(r => !r.name.includes('/api/events'))
                             .map(r => ({name: r.name, size: r.transferSize || r.encodedBodySize}));
            return {doc: nav.transferSize || nav.encodedBodySize, load: nav.loadEventEnd - nav.startTime,
                    sizes: sizes};""")
        total = perf["doc"] + sum(r["size"] for r in perf["sizes"])
        print("first load: %d bytes transferred (%s), load event after %.1f ms, "
              "switch shown after %.0f ms" % (
                  total, ", ".join("%s %d" % (r["name"].rsplit("/", 1)[-1], r["size"])
                                   for r in perf["sizes"]), perf["load"], shown * 1000))
        assert total < 50 * 1024, "first load is %d bytes" % total

        def pressed(output, inp):
            b = driver.find_element(By.CSS_SELECTOR, '%s fieldset[data-output="%s"] button[data-input="%d"]'
                                    % (card, output, inp))
            return b.get_attribute("aria-pressed") == "true"

        # Route input 3 to output B with a click.
        driver.find_element(By.CSS_SELECTOR, card + ' fieldset[data-output="B"] button[data-input="3"]').click()
        wait_for("IN3 pressed on output B", lambda: pressed("B", 3))
        state = sim.control("state")
        assert "route=1,3" in state, state

        # Input 2 to output A from the keyboard.
        b = driver.find_element(By.CSS_SELECTOR, card + ' fieldset[data-output="A"] button[data-input="2"]')
        b.send_keys(Keys.SPACE)
        wait_for("IN2 pressed on output A", lambda: pressed("A", 2))
        assert "route=2,3" in sim.control("state")

        # A change on the switch's front panel appears without a reload. Several changes, since
        # the time depends on where in the poll period the change falls.
        marker = driver.execute_script("return window.performance.timeOrigin")
        latencies = []
        for n, (out, inp) in enumerate([("A", 4), ("B", 1), ("A", 3), ("B", 2), ("A", 1)]):
            time.sleep(0.37 * n % POLL_S)
            t0 = time.monotonic()
            assert sim.control("route %s %d" % (out, inp)) == "OK"
            wait_for("front-panel change on the page", lambda: pressed(out, inp), POLL_S + 5, 0.01)
            latencies.append((time.monotonic() - t0) * 1000)
        assert driver.execute_script("return window.performance.timeOrigin") == marker, "page reloaded"
        latencies.sort()
        print("event latency after a front-panel change: median %.0f ms, min %.0f, max %.0f "
              "(poll period %.0f ms)" % (latencies[len(latencies) // 2], latencies[0], latencies[-1],
                                         POLL_S * 1000))

        if args.screenshot:
            # A tall page: the phone's width, the whole card.
            height = driver.execute_script("return document.documentElement.scrollHeight")
            driver.set_window_size(390, min(max(height + 120, 844), 3000))
            driver.execute_script("window.scrollTo(0, 0); document.getElementById('toast').className = 'toast';")
            time.sleep(0.5)
            driver.save_screenshot(args.screenshot)
            driver.set_window_size(390, 844)
        if args.desk_screenshot:
            driver.set_window_size(1280, 1100)
            driver.execute_script("window.scrollTo(0, 0); document.getElementById('toast').className = 'toast';")
            time.sleep(0.5)
            driver.save_screenshot(args.desk_screenshot)

        # The simulator stops: the page says offline.
        sim.stop()
        wait_for("the offline state", lambda: driver.find_element(
            By.CSS_SELECTOR, card + '[data-online="false"] [data-role="offline"]').is_displayed(), 15)
        print("PASS")
        return 0
    finally:
        if driver:
            driver.quit()
        gw.stop()
        sim.stop()


if __name__ == "__main__":
    sys.exit(main())
