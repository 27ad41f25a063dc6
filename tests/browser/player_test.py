"""The viewer playing recorded runs in headless Chromium, from file:// with the network off:
what it draws (the carrier, its strobes lit and dark, a dome's flare), the player's controls,
and a fleet drawn in a few draw calls."""

import os
import re
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import browser
import fixtures

WEB = os.environ.get("VESSEL_WEB_DIR", "")
OUT = Path(os.environ.get("VESSEL_TEST_OUT", tempfile.gettempdir()))
HOST = os.environ.get("VESSEL_HOST", "")
RELEASE = 1.0  # when the hand-made demo releases D1 [s]
# The player's keys as a keyboard sends them: code -> (key, Windows virtual key code).
PLAYER_KEYS = {"Space": (" ", 32), "ArrowLeft": ("ArrowLeft", 37), "ArrowRight": ("ArrowRight", 39),
               "ArrowUp": ("ArrowUp", 38), "ArrowDown": ("ArrowDown", 40), "Home": ("Home", 36),
               "End": ("End", 35)}


def write_page(name, recording):
    path = OUT / name
    path.write_text(fixtures.inline_page(WEB, recording))
    return path


def is_colour(pixel, colour):
    """A pixel of a lit light: its own channels bright, the others clearly lower."""
    r, g, b = pixel
    if colour == "white":
        return min(r, g, b) > 150
    hi, lo = {"red": (r, (g, b)), "green": (g, (r, b))}[colour]
    return hi > 120 and all(hi > x + 60 for x in lo)


class RecordedPage(browser.PageTest):
    """A recorded page opened from file:// with the network off, shared by a class's tests."""

    OFFLINE = True

    @classmethod
    def open_page(cls, page, what):
        cls.page = page
        super().setUpClass()
        cls.driver.get(page.as_uri())
        browser.wait_for(cls.driver, "window.vesselView && window.vesselView.ready", 30, what)


class RecordedDemo(RecordedPage):
    @classmethod
    def setUpClass(cls):
        cls.page = write_page("viewer-demo.html", fixtures.demo_recording(release_at=RELEASE))
        cls.open_page(cls.page, "the page")
        cls.driver.execute_script("vesselView.pause()")

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def seek(self, t):
        """Seeks and waits until a frame drawn after the seek is on screen."""
        self.js("vesselView.seek(arguments[0]); window.__drawn = vesselView.stats().frames", t)
        browser.wait_for(self.driver, "vesselView.stats().frames > window.__drawn + 1", 10, "a drawn frame")

    def vessel(self, name):
        found = [v for v in self.js("return vesselView.vessels()") if v["name"] == name]
        return found[0] if found else None

    def test_loads_without_console_errors(self):
        self.assertEqual(browser.console_errors(self.driver), [])
        self.assertFalse(self.js("return vesselView.live"))
        self.assertEqual(len(self.js("return vesselView.vessels()")), 7)

    def test_strobes_show_lit_and_dark_on_screen(self):
        # Frame 25 is in the lit part of the 101-frame cycle, frame 75 in the dark part.
        cases = [(0.5, True), (1.5, False)]
        lights = [(0, "white"), (3, "green"), (4, "red")]
        for t, lit in cases:
            self.seek(t)
            browser.save_screenshot(self.driver, str(OUT / f"viewer-strobes-{t}.png"))
            carrier = self.vessel("Tamsorel")
            strobes = [e for e in carrier["exhausts"] if not e["plume"]]
            self.assertEqual([e["lit"] for e in strobes], [lit] * 5, t)
            for exhaust, colour in lights:
                with self.subTest(t=t, light=colour):
                    at = self.js("return vesselView.screenPoint(1, arguments[0])", exhaust)
                    if not lit:
                        self.assertIsNone(at)
                        continue
                    self.assertIsNotNone(at)
                    pixels = browser.pixels_near(self.driver, at[0], at[1], 3)
                    self.assertTrue(any(is_colour(p, colour) for p in pixels), pixels)
        # The hull fills the middle of the view, where the camera looks at the carrier.
        w, h = self.js("return [innerWidth, innerHeight]")
        hull = browser.pixels_near(self.driver, w / 2, h / 2, 2)
        self.assertTrue(all(40 < sum(p) / 3 < 230 and max(p) - min(p) < 90 for p in hull), hull)

    def test_seeking_shows_the_dome_sequence_in_any_order(self):
        # (seconds after release, flare level, D1 still there)
        cases = [(7.0, 0.5, True), (3.0, 0.0, True), (6.0, 0.25, True), (7.5, 0.9, True),
                 (8.5, None, False), (-0.5, 0.0, True), (6.6, 0.5, True)]
        for after, flare, present in cases:
            with self.subTest(after=after):
                self.seek(RELEASE + after)
                d1 = self.vessel("D1")
                if not present:
                    self.assertIsNone(d1)
                    self.assertEqual(len(self.js("return vesselView.vessels()")), 6)
                    continue
                self.assertTrue(d1["visible"])
                self.assertEqual(d1["levels"][2], flare)
                flare_exhaust = [e for e in d1["exhausts"] if e["thruster"] == 2][0]
                self.assertEqual(flare_exhaust["lit"], flare > 0)
                released = after >= 0
                self.assertEqual(d1["parent"] is None, released)
                self.assertEqual(d1["trail"] > 0, after > 0.1)
                log = self.js("return vesselView.log()")
                self.assertEqual(any("D1 released" in line for line in log), released)
                self.assertEqual("D1 released" in self.js("return document.getElementById('log').textContent"),
                                 released)

    def test_hud_follows_the_slider(self):
        self.js("document.getElementById('vessel-list').value = '2';"
                "document.getElementById('vessel-list').dispatchEvent(new Event('change'))")
        try:
            for after, mass in [(2.0, 12.5), (6.0, 7.5)]:
                t = RELEASE + after
                self.js("const s = document.getElementById('time-slider'); s.value = arguments[0];"
                        "s.dispatchEvent(new Event('input'))", t)
                hud = browser.wait_for(self.driver, f"vesselView.hud().t >= {t - 0.05} && vesselView.hud()",
                                       10, "the HUD")
                self.assertEqual(hud["focusName"], "D1")
                self.assertEqual(hud["focusClass"], "TSDome1")
                self.assertAlmostEqual(hud["tanks"][0]["mass"], mass, delta=0.05)
                self.assertEqual(hud["tanks"][0]["marks"], [8, 7, 6, 5])
                text = self.js("return document.getElementById('hud-tanks').textContent")
                self.assertIn(f"{hud['tanks'][0]['mass']:.2f} / 15 kg", text)
                self.assertIn(f"{hud['t']:.2f} s", self.js("return document.getElementById('hud-t').textContent"))
        finally:
            self.js("document.getElementById('vessel-list').value = '1';"
                    "document.getElementById('vessel-list').dispatchEvent(new Event('change'))")

    def test_play_pause_and_speed(self):
        self.seek(0.1)
        self.driver.find_element("id", "speed").send_keys("10")
        self.assertEqual(self.js("return document.getElementById('speed').value"), "10")
        self.driver.find_element("id", "play-button").click()
        browser.wait_for(self.driver, "vesselView.time > 3", 10, "the recording to play at 10x")
        self.driver.find_element("id", "play-button").click()
        self.assertFalse(self.js("return vesselView.playing"))
        paused_at = self.js("return vesselView.time")
        time.sleep(0.3)
        self.assertEqual(self.js("return vesselView.time"), paused_at)
        slider = float(self.js("return document.getElementById('time-slider').value"))
        self.assertAlmostEqual(slider, paused_at, delta=0.02)
        self.assertLessEqual(self.js("return vesselView.hud().t"), paused_at)

    def key(self, code, shift=False):
        """A real key press and release of `code`, with Shift held when `shift`."""
        key, vk = PLAYER_KEYS[code]
        for kind in ("rawKeyDown", "keyUp"):
            self.driver.execute_cdp_cmd("Input.dispatchKeyEvent", {
                "type": kind, "code": code, "key": key, "windowsVirtualKeyCode": vk,
                "nativeVirtualKeyCode": vk, "modifiers": 8 if shift else 0})

    def test_the_thumb_follows_playback_after_a_drag(self):
        from selenium.webdriver.common.action_chains import ActionChains

        self.js("vesselView.pause(); vesselView.setSpeed(1)")
        slider = self.driver.find_element("id", "time-slider")
        width = slider.size["width"]
        # Drag the thumb from the start to about a quarter of the run and let go off the slider,
        # above the controls, as a hasty hand does; then play.
        self.seek(0)
        ActionChains(self.driver).move_to_element_with_offset(slider, -width // 2 + 4, 0).click_and_hold() \
            .move_by_offset(width // 8, 0).move_by_offset(width // 8, 0).move_by_offset(0, -120).release().perform()
        dragged_to = self.js("return vesselView.time")
        self.assertGreater(dragged_to, 1.0)
        self.js("vesselView.play()")
        try:
            browser.wait_for(self.driver, f"vesselView.time > {dragged_to + 1.0}", 10, "a second of playback")
            for _ in range(3):
                time.sleep(0.3)
                t, value, label = self.js("return [vesselView.time, Number(document.getElementById('time-slider').value),"
                                          "document.getElementById('time-label').textContent]")
                self.assertAlmostEqual(value, t, delta=0.1)
                self.assertAlmostEqual(float(label.split()[0]), t, delta=0.1)
        finally:
            self.js("vesselView.pause()")

    def test_the_hud_shows_the_playback_speed(self):
        from selenium.webdriver.support.ui import Select

        self.js("vesselView.pause()")
        self.assertEqual(self.js("return document.getElementById('hud-warp-label').textContent"), "playback")
        for speed in ("0.25", "4", "10", "1"):
            with self.subTest(speed=speed):
                Select(self.driver.find_element("id", "speed")).select_by_value(speed)
                browser.wait_for(self.driver, "document.getElementById('hud-warp').textContent === "
                                 f"'{speed}\u00d7 (paused)'", 5, f"the HUD to say {speed}x")
        self.js("vesselView.play()")
        try:
            browser.wait_for(self.driver, "document.getElementById('hud-warp').textContent === '1\u00d7'", 5,
                             "the HUD to drop (paused)")
        finally:
            self.js("vesselView.pause()")

    def test_the_help_lists_the_players_keys_and_they_work(self):
        self.driver.find_element("id", "help-button").click()
        self.addCleanup(lambda: self.js("document.getElementById('help').hidden = true; localStorage.clear()"))
        shown = self.js("return [...document.querySelectorAll('#help table')].filter(t => t.checkVisibility())"
                        ".map(t => t.id)")
        self.assertIn("help-player-keys", shown)
        self.assertNotIn("help-keys", shown)  # the flight keys do nothing in a recording
        self.assertNotIn("help-vessel-keys", shown)
        text = self.js("return document.getElementById('help-player-keys').textContent")
        for words in ("space", "left / right arrow", "up / down arrow", "Home / End", "Shift"):
            self.assertIn(words, text)
        browser.save_screenshot(self.driver, str(OUT / "viewer-player-help.png"))
        end = self.js("return vesselView.duration")
        # (key, with Shift, time before, speed before, time after, speed after, playing after)
        cases = [("ArrowRight", False, 5.0, 1, 6.0, 1, False), ("ArrowRight", True, 1.0, 1, 11.0, 1, False),
                 ("ArrowLeft", False, 5.0, 1, 4.0, 1, False), ("ArrowLeft", True, 11.0, 1, 1.0, 1, False),
                 ("ArrowRight", True, 8.0, 1, end, 1, False), ("End", False, 3.0, 1, end, 1, False),
                 ("Home", False, 3.0, 1, 0.02, 1, False), ("ArrowUp", False, 3.0, 1, 3.0, 2, False),
                 ("ArrowDown", False, 3.0, 1, 3.0, 0.5, False), ("ArrowDown", False, 3.0, 0.25, 3.0, 0.25, False),
                 ("Space", False, 3.0, 1, None, 1, True)]
        for code, shift, t0, speed0, t1, speed1, playing in cases:
            with self.subTest(code=code, shift=shift, t=t0, speed=speed0):
                self.js("vesselView.pause(); vesselView.setSpeed(arguments[1]); vesselView.seek(arguments[0])",
                        t0, speed0)
                self.key(code, shift)
                got = self.js("return [vesselView.time, vesselView.playing, "
                              "Number(document.getElementById('speed').value)]")
                self.js("vesselView.pause()")
                if t1 is not None:
                    self.assertAlmostEqual(got[0], t1, delta=1e-6)
                self.assertEqual(got[1], playing)
                browser.wait_for(self.driver, f"Number(document.getElementById('speed').value) === {speed1}", 5,
                                 f"the speed list to show {speed1}")


class HostRecording(RecordedPage):
    """The demo as `vessel-host run --html` records it."""

    @classmethod
    def setUpClass(cls):
        cls.page = OUT / "viewer-host-demo.html"
        subprocess.run([HOST, "run", "--html", str(cls.page)], check=True, timeout=120,
                       stdout=subprocess.DEVNULL)
        cls.open_page(cls.page, "the recording")

    def recording(self):
        return {"messages": fixtures.read_stream(self.page.read_text())[0]}

    def test_the_carriers_lights_show_in_their_colours(self):
        messages = self.recording()["messages"]
        carrier = next(v for m in messages if m["type"] == "scene" for v in m["vessels"]
                       if v["className"] == "Tamsorel")
        lit_at = next(m["t"] for m in messages if m["type"] == "frame" and m["t"] > 0.5 and any(
            v["id"] == carrier["id"] and v["levels"][0] > 0 for v in m["vessels"]))
        self.driver.execute_script("vesselView.pause(); vesselView.seek(arguments[0]);"
                                   "window.__drawn = vesselView.stats().frames", lit_at)
        browser.wait_for(self.driver, "vesselView.stats().frames > window.__drawn + 1", 10, "a drawn frame")
        colours = {"TS_Strobe_Green": "green", "TS_Strobe_Red": "red", "TS_Strobe_White": "white"}
        seen = set()
        for i, exhaust in enumerate(carrier["exhausts"]):
            at = self.driver.execute_script("return vesselView.screenPoint(arguments[0], arguments[1])",
                                            carrier["id"], i)
            self.assertIsNotNone(at, exhaust)
            pixels = browser.pixels_near(self.driver, at[0], at[1], 3)
            if any(is_colour(p, colours[exhaust["texture"]]) for p in pixels):
                seen.add(exhaust["texture"])
        # A light may hide behind the hull from this side, but every colour shows.
        self.assertEqual(seen, set(colours))

    def release_time(self, name):
        """The first recorded time at which `name` hangs on nothing."""
        recording = self.recording()
        ids = {v["id"] for m in recording["messages"] if m["type"] == "scene"
               for v in m["vessels"] if v["name"] == name}
        for m in recording["messages"]:
            if m["type"] == "frame" and any(v["id"] in ids and v["parent"] is None for v in m["vessels"]):
                return m["t"]
        raise AssertionError(f"{name} is never released in the recording")

    def test_plays_from_file_with_the_network_off(self):
        self.assertLess(self.page.stat().st_size, 2 * 1024 * 1024)
        self.assertEqual(browser.console_errors(self.driver), [])
        start = self.driver.execute_script("return vesselView.time")
        self.driver.execute_script("vesselView.play()")
        browser.wait_for(self.driver, f"vesselView.time > {start} + 0.3 && vesselView.hud().t > {start}", 20,
                         "the recording to play")

    def test_seven_seconds_after_the_release_d1_flares_at_half(self):
        release = self.release_time("D1")
        self.driver.execute_script("vesselView.pause(); vesselView.seek(arguments[0]);"
                                   "window.__drawn = vesselView.stats().frames", release + 7.0)
        browser.wait_for(self.driver, "vesselView.stats().frames > window.__drawn + 1", 10, "a drawn frame")
        d1 = self.driver.execute_script("return vesselView.vessels().find(v => v.name === 'D1')")
        self.assertEqual(d1["levels"][2], 0.5)
        self.assertTrue([e for e in d1["exhausts"] if e["thruster"] == 2][0]["lit"])
        self.assertIsNone(d1["parent"])
        self.assertTrue(any(re.search(r"D1 +released", line) for line in self.driver.execute_script(
            "return vesselView.log()")))


class CutRecording(RecordedPage):
    """A run whose module crashes at 2 s: the page the supervising process closed plays, offline,
    to the last frame it kept, and seeks within it."""

    @classmethod
    def setUpClass(cls):
        scenario = OUT / "viewer-crash.scn"
        scenario.write_text("BEGIN_SHIPS\nTamsorel:Tamsorel\n  POS 0 0 0\nEND\n"
                            "F:faulty_late_crash\n  POS 100 0 0\nEND\nEND_SHIPS\n")
        cls.page = OUT / "viewer-crash.html"
        run = subprocess.run([HOST, "run", str(scenario), "--until", "10", "--modules",
                              os.environ["VESSEL_TEST_MODULES"], "--html", str(cls.page)],
                             timeout=120, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        assert run.returncode == 1 and "faulty_late_crash" in run.stderr, run.stderr
        messages, _ = fixtures.read_stream(cls.page.read_text())
        cls.last = [m["t"] for m in messages if m["type"] == "frame"][-1]
        cls.open_page(cls.page, "the cut recording")

    def test_plays_to_the_last_frame_it_kept_and_seeks(self):
        self.assertEqual(browser.console_errors(self.driver), [])
        self.assertAlmostEqual(self.driver.execute_script("return vesselView.duration"), self.last, delta=1e-9)
        self.assertEqual(len(self.driver.execute_script("return vesselView.vessels()")), 2)
        for t in (self.last, 0.5, self.last / 2):
            with self.subTest(t=t):
                self.driver.execute_script("vesselView.pause(); vesselView.seek(arguments[0]);"
                                           "window.__drawn = vesselView.stats().frames", t)
                browser.wait_for(self.driver, "vesselView.stats().frames > window.__drawn + 1", 10, "a drawn frame")
                shown = self.driver.execute_script("return vesselView.hud().t")
                self.assertGreater(shown, t - 0.04 - 1e-9)
                self.assertLessEqual(shown, t + 1e-9)


class Fleet(unittest.TestCase):
    def test_seven_thousand_vessels_in_few_draw_calls(self):
        page = write_page("viewer-fleet.html", fixtures.fleet_recording(1000))
        driver = browser.start_chromium(offline=True)
        try:
            driver.get(page.as_uri())
            browser.wait_for(driver, "window.vesselView && window.vesselView.ready", 60, "the fleet")
            driver.execute_script("vesselView.resetStats()")
            stats = browser.wait_for(driver, "vesselView.stats().frames >= 5 && vesselView.stats()", 120,
                                     "5 drawn frames")
            vessels = driver.execute_script("return vesselView.vessels()")
            self.assertEqual(len(vessels), 7000)
            self.assertTrue(all(v["visible"] for v in vessels))
            calls = driver.execute_script("return vesselView.renderer.info.render.calls")
            self.assertLessEqual(calls, 20)
            self.assertEqual(browser.console_errors(driver), [])
            print(f"fleet of 7000: {calls} draw calls, {stats['meanRenderMs']:.2f} ms to draw a frame, "
                  f"{stats['meanIntervalMs']:.1f} ms between frames")
        finally:
            driver.quit()


if __name__ == "__main__":
    browser.main()
