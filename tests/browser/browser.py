"""Headless Chromium for the viewer's tests: start it, wait on the page, read its pixels."""

import base64
import os
import re
import shutil
import struct
import subprocess
import sys
import threading
import time
import unittest
import zlib

SKIP = 77  # CTest's SKIP_RETURN_CODE for these tests

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
CHROMEDRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"


def skip_unless_browser():
    """Exits with the skip code when this machine has no Chromium to test in."""
    missing = [p for p in (CHROMIUM, CHROMEDRIVER) if not os.access(p, os.X_OK)]
    try:
        import selenium  # noqa: F401
    except ImportError:
        missing.append("python3-selenium")
    if missing:
        print("skipped: no headless browser here (missing " + ", ".join(missing) + ")")
        sys.exit(SKIP)


def start_chromium(width=1200, height=800, offline=False):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for arg in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--use-gl=angle",
                "--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--ignore-gpu-blocklist",
                "--allow-file-access-from-files", "--disable-background-timer-throttling",
                "--disable-renderer-backgrounding", f"--window-size={width},{height}",
                "--no-first-run", "--no-default-browser-check", "--disable-extensions"):
        options.add_argument(arg)
    if offline:
        # Every network request fails: a recorded run must stand on its own.
        options.add_argument("--proxy-server=http://127.0.0.1:9")
        options.add_argument("--proxy-bypass-list=<-loopback>")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    driver.set_page_load_timeout(30)
    driver.set_script_timeout(30)
    return driver


class FlyHost:
    """`vessel-host fly` (the binary `host`, its page from `web`) on a free port, until stop()."""

    def __init__(self, host, web, args=()):
        self.proc = subprocess.Popen([host, "fly", *args, "--port", "0", "--web", web], stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True)
        deadline = time.monotonic() + 20
        self.url = None
        while time.monotonic() < deadline and self.url is None:
            line = self.proc.stdout.readline()
            if not line:
                break
            found = re.match(r"viewer: (\S+)", line)
            if found:
                self.url = found.group(1)
        if self.url is None:
            self.stop()
            raise AssertionError("vessel-host fly printed no viewer: line")
        # The event log keeps coming on stdout; read it so the host never waits on a full pipe.
        self.output = []
        threading.Thread(target=lambda: self.output.extend(self.proc.stdout), daemon=True).start()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(10)


class PageTest(unittest.TestCase):
    """The tests of a class share one headless Chromium (OFFLINE: with the network off)."""

    OFFLINE = False

    @classmethod
    def setUpClass(cls):
        cls.driver = start_chromium(offline=cls.OFFLINE)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()


def wait_for(driver, script, timeout=20.0, what=None, interval=0.05):
    """Runs `script` (a JS expression) until it is truthy; returns its value."""
    deadline = time.monotonic() + timeout
    value = None
    while time.monotonic() < deadline:
        value = driver.execute_script("return (" + script + ");")
        if value:
            return value
        time.sleep(interval)
    raise AssertionError(f"timed out after {timeout} s waiting for {what or script} (last {value!r})")


def console_errors(driver):
    return [e for e in driver.get_log("browser") if e.get("level") == "SEVERE"]


def decode_png(data):
    """(width, height, rows of RGB tuples) of an 8-bit RGB or RGBA PNG."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, chunks, header = 8, [], None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            chunks.append(body)
        pos += 12 + length
    width, height, depth, colour = header[:4]
    assert depth == 8 and colour in (2, 6), "only 8-bit RGB(A) screenshots"
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(b"".join(chunks))
    stride = width * channels
    rows, prev, i = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        for x in range(stride):
            a = line[x - channels] if x >= channels else 0
            b, c = prev[x], prev[x - channels] if x >= channels else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x:x + 3]) for x in range(0, stride, channels)])
        prev = line
    return width, height, rows


def save_screenshot(driver, path):
    with open(path, "wb") as f:
        f.write(base64.b64decode(driver.get_screenshot_as_base64()))


def pixels_near(driver, x, y, radius):
    """The screen's RGB pixels in the square of `radius` around (x, y), CSS pixels, as the
    browser shows them (a clipped screenshot)."""
    clip = {"x": max(0, x - radius), "y": max(0, y - radius), "width": 2 * radius + 1,
            "height": 2 * radius + 1, "scale": 1}
    shot = driver.execute_cdp_cmd("Page.captureScreenshot", {"format": "png", "clip": clip})
    _, _, rows = decode_png(base64.b64decode(shot["data"]))
    return [p for row in rows for p in row]


def main():
    """unittest's main, with the skip when there is no browser."""
    skip_unless_browser()
    unittest.main(argv=[sys.argv[0]] + [a for a in sys.argv[1:] if not a.startswith("--")], verbosity=2)
