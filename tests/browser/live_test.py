"""The viewer live against `vessel-host fly` in headless Chromium: keys pressed in the page
reach the carrier and its domes through the host, and what the host sends back is shown."""

import math
import os
import re
import time

import browser

WEB = os.environ.get("VESSEL_WEB_DIR", "")
HOST = os.environ.get("VESSEL_HOST", "")
OUT = os.environ.get("VESSEL_TEST_OUT", "/tmp")
MODULES = os.environ.get("VESSEL_TEST_MODULES", "")

# Physical keys as a keyboard sends them: code -> (key, Windows virtual key code, location).
KEYS = {
    "Digit1": ("1", 49, 0), "Digit2": ("2", 50, 0), "KeyK": ("k", 75, 0),
    "ShiftLeft": ("Shift", 16, 1), "ControlLeft": ("Control", 17, 1),
    "NumpadDivide": ("/", 111, 3), "Numpad1": ("1", 97, 3), "Numpad3": ("3", 99, 3),
    "Numpad2": ("2", 98, 3), "Numpad8": ("8", 104, 3), "Numpad4": ("4", 100, 3), "Numpad6": ("6", 102, 3),
    "NumpadAdd": ("+", 107, 3), "NumpadSubtract": ("-", 109, 3), "NumpadMultiply": ("*", 106, 3),
}
MODIFIER_BITS = {"ShiftLeft": 8, "ControlLeft": 2}


def turn_angle(q0, q1):
    """The angle [rad] of the rotation that takes attitude q0 to q1 (unit quaternions w, x, y, z)."""
    w0, v0 = q0[0], q0[1:]
    w1, v1 = q1[0], q1[1:]
    # conj(q0) * q1
    w = w0 * w1 + sum(a * b for a, b in zip(v0, v1))
    cross = (v0[1] * v1[2] - v0[2] * v1[1], v0[2] * v1[0] - v0[0] * v1[2], v0[0] * v1[1] - v0[1] * v1[0])
    v = [w0 * b - w1 * a - c for a, b, c in zip(v0, v1, cross)]
    return 2 * math.atan2(math.sqrt(sum(x * x for x in v)), abs(w))


class LivePage(browser.PageTest):
    """A page on a fresh `vessel-host fly` of SCENARIO (None: the carrier and its six domes),
    and what a test does on it."""

    SCENARIO = None
    VESSELS = 7

    def setUp(self):
        self.host = browser.FlyHost(HOST, WEB, self.fly_args())
        self.addCleanup(self.host.stop)
        self.driver.get(self.host.url)
        self.wait_for_scene()
        self.driver.find_element("id", "view").click()

    def fly_args(self):
        return ()

    def wait_for_scene(self):
        browser.wait_for(self.driver, "window.vesselView && window.vesselView.ready && "
                         f"vesselView.vessels().length === {self.VESSELS}", 30, "the live scene")

    def focus(self, name):
        from selenium.webdriver.support.ui import Select

        vid = self.vessel(name)["id"]
        Select(self.driver.find_element("id", "vessel-list")).select_by_value(str(vid))
        browser.wait_for(self.driver, f"vesselView.hud().focusName === {name!r}", 10, f"the host to focus {name}")
        return vid

    def click(self, element):
        """A real mouse press and release on `element` (pointer events, as a pilot's click)."""
        from selenium.webdriver.common.action_chains import ActionChains

        ActionChains(self.driver).click(element).perform()

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def hud(self):
        return self.js("return vesselView.hud()")

    def vessel(self, name):
        found = [v for v in self.js("return vesselView.vessels()") if v["name"] == name]
        return found[0] if found else None

    def key(self, code, down, held=()):
        key, vk, location = KEYS[code]
        modifiers = sum(MODIFIER_BITS.get(h, 0) for h in held)
        self.driver.execute_cdp_cmd("Input.dispatchKeyEvent", {
            "type": "rawKeyDown" if down else "keyUp", "code": code, "key": key,
            "windowsVirtualKeyCode": vk, "nativeVirtualKeyCode": vk, "location": location,
            "modifiers": modifiers})

    def press(self, code, held=()):
        """Holds the `held` keys, taps `code`, lets go of all of them."""
        for i, h in enumerate(held):
            self.key(h, True, held[:i])
        self.key(code, True, held)
        self.key(code, False, held)
        for i, h in reversed(list(enumerate(held))):
            self.key(h, False, held[:i])

    def wait_sim(self, seconds):
        t = self.hud()["t"]
        browser.wait_for(self.driver, f"vesselView.hud().t >= {t + seconds}", 20, f"{seconds} s to pass")

    def log_lines(self, pattern):
        return [line for line in self.js("return vesselView.log()") if re.search(pattern, line)]


class Live(LivePage):

    def test_page_loads_and_shows_the_hosts_key_map(self):
        self.assertEqual(browser.console_errors(self.driver), [])
        self.assertTrue(self.js("return vesselView.live"))
        self.assertEqual(self.vessel("Tamsorel")["className"], "Tamsorel")
        rows = self.js("return document.querySelectorAll('#help-keys tbody tr').length")
        self.assertGreater(rows, 5)
        self.assertFalse(self.js("return document.getElementById('help').checkVisibility()"))
        self.driver.execute_cdp_cmd("Input.dispatchKeyEvent", {"type": "rawKeyDown", "code": "F1", "key": "F1",
                                                               "windowsVirtualKeyCode": 112})
        self.assertTrue(self.js("return document.getElementById('help').checkVisibility()"))
        self.js("window.dispatchEvent(new KeyboardEvent('keydown', {key: '?', code: 'Slash', shiftKey: true}))")
        self.assertFalse(self.js("return document.getElementById('help').checkVisibility()"))
        self.wait_sim(0.5)
        self.assertIn(" s", self.js("return document.getElementById('hud-t').textContent"))
        self.host.stop()
        browser.wait_for(self.driver, "document.getElementById('status').textContent.includes('closed')", 10,
                         "the page to show that the host went away")

    def test_the_page_keeps_the_keys_it_sends(self):
        # (key code, dispatched on, default prevented)
        cases = [("KeyQ", "window", True), ("Numpad5", "window", True), ("ControlRight", "window", True),
                 ("Tab", "window", False), ("F5", "window", False), ("KeyQ", "vessel-filter", False)]
        for code, target, prevented in cases:
            with self.subTest(code=code, target=target):
                got = self.js(
                    "const target = arguments[1] === 'window' ? window : document.getElementById(arguments[1]);"
                    "const results = ['keydown', 'keyup'].map(type => {"
                    "  const e = new KeyboardEvent(type, {code: arguments[0], bubbles: true, cancelable: true});"
                    "  target.dispatchEvent(e); return e.defaultPrevented; });"
                    "return results;", code, target)
                self.assertEqual(got, [prevented, prevented])

    def test_a_click_on_a_vessel_or_in_the_list_focuses_it(self):
        from selenium.webdriver.common.action_chains import ActionChains
        from selenium.webdriver.support.ui import Select

        ids = {v["name"]: v["id"] for v in self.js("return vesselView.vessels()")}
        Select(self.driver.find_element("id", "vessel-list")).select_by_value(str(ids["D3"]))
        browser.wait_for(self.driver, "vesselView.hud().focusName === 'D3'", 10, "the host to focus D3")
        self.assertEqual(self.hud()["focusClass"], "TSDome3")
        Select(self.driver.find_element("id", "vessel-list")).select_by_value(str(ids["Tamsorel"]))
        browser.wait_for(self.driver, "vesselView.hud().focusName === 'Tamsorel'", 10, "the carrier's focus")
        browser.wait_for(self.driver, f"vesselView.screenPoint({ids['D1']})", 10, "D1 on screen")
        time.sleep(0.3)  # the camera settles on the carrier
        x, y = self.js(f"return vesselView.screenPoint({ids['D1']})")
        canvas = self.driver.find_element("id", "view")
        size = canvas.size
        ActionChains(self.driver).move_to_element_with_offset(
            canvas, int(x - size["width"] / 2), int(y - size["height"] / 2)).click().perform()
        browser.wait_for(self.driver, "vesselView.hud().focusName === 'D1'", 10, "a click to focus D1")

    def test_key_1_releases_d1_and_the_dome_is_deleted_8_s_later(self):
        self.press("Digit1")
        released = browser.wait_for(self.driver, "vesselView.log().find(l => /D1 +released/.test(l))", 10,
                                    "the release in the event log")
        t_release = float(released.split()[0])
        self.driver.find_element("css selector", "button[data-warp='10']").click()
        browser.wait_for(self.driver, "vesselView.hud().warp === 10", 10, "warp 10")
        gone = browser.wait_for(self.driver, "vesselView.removed().find(r => r.name === 'D1')", 30,
                                "D1 to leave the scene")
        # Frames come at most 60 a second: at warp 10 the page hears of it within 0.17 s.
        self.assertAlmostEqual(gone["t"] - t_release, 8.0, delta=0.2)
        browser.wait_for(self.driver, "!vesselView.vessels().some(v => v.name === 'D1')", 5, "D1 undrawn")
        deleted = self.log_lines(r"D1 +deleted")
        self.assertEqual(len(deleted), 1)
        self.assertAlmostEqual(float(deleted[0].split()[0]) - t_release, 8.0, delta=0.05)
        self.assertEqual(sorted(v["name"] for v in self.js("return vesselView.vessels()")),
                         ["D2", "D3", "D4", "D5", "D6", "Tamsorel"])

    def test_on_screen_buttons_send_the_same_keys(self):
        if not self.vessel("Tamsorel")["keys"]:
            self.skipTest("this host sends no key tables, so the page shows no key buttons")
        self.driver.find_element("css selector", "button[data-key='Digit2']").click()
        browser.wait_for(self.driver, "vesselView.log().find(l => /D2 +released/.test(l))", 10,
                         "the release of D2")
        self.assertIsNotNone(self.vessel("D1")["parent"])
        mode = self.hud()["attitudeMode"]
        self.driver.find_element("css selector", "button[data-key='NumpadDivide']").click()
        browser.wait_for(self.driver, f"vesselView.hud().attitudeMode !== {mode}", 10, "a new attitude mode")

    def test_control_keypad_divide_changes_the_attitude_mode_shown(self):
        modes = [self.hud()["attitudeMode"]]
        texts = [self.js("return document.getElementById('hud-attitude').textContent")]
        for _ in range(2):
            self.press("NumpadDivide", held=("ControlLeft",))
            browser.wait_for(self.driver, f"vesselView.hud().attitudeMode !== {modes[-1]}", 10,
                             "the attitude mode to change")
            modes.append(self.hud()["attitudeMode"])
            texts.append(self.js("return document.getElementById('hud-attitude').textContent"))
        self.assertEqual(len(set(texts)), len(set(modes)))
        self.assertTrue(all(str(m) in text for m, text in zip(modes, texts)), texts)

    def test_shift_1_releases_nothing(self):
        self.press("Digit1", held=("ShiftLeft",))
        self.wait_sim(1.0)
        self.assertIsNotNone(self.vessel("D1")["parent"])
        self.assertEqual(self.log_lines(r"released"), [])
        self.press("Digit1")  # the same key alone does release it
        browser.wait_for(self.driver, "vesselView.log().find(l => /D1 +released/.test(l))", 10, "the release")

    def test_holding_a_rotation_key_in_mode_1_turns_the_carrier(self):
        for _ in range(3):
            if self.hud()["attitudeMode"] == 1:
                break
            mode = self.hud()["attitudeMode"]
            self.press("NumpadDivide", held=("ControlLeft",))
            browser.wait_for(self.driver, f"vesselView.hud().attitudeMode !== {mode}", 10, "a new mode")
        self.assertEqual(self.hud()["attitudeMode"], 1)
        keymap_text = self.js("return document.getElementById('help-keys').textContent")
        rotation_key = next(code for code in ("Numpad1", "Numpad3", "Numpad2", "Numpad8", "Numpad4", "Numpad6")
                            if "keypad " + code[-1] in keymap_text)
        before = self.vessel("Tamsorel")["rot"]
        self.wait_sim(0.3)
        self.assertEqual(self.vessel("Tamsorel")["rot"], before, "the carrier turned by itself")
        self.key(rotation_key, True)
        try:
            self.wait_sim(1.0)
        finally:
            self.key(rotation_key, False)
        after = self.vessel("Tamsorel")["rot"]
        self.assertGreater(turn_angle(before, after), 1e-4, (before, after))

    def set_attitude_mode(self, wanted):
        for _ in range(3):
            mode = self.hud()["attitudeMode"]
            if mode == wanted:
                return
            self.press("NumpadDivide", held=("ControlLeft",))
            browser.wait_for(self.driver, f"vesselView.hud().attitudeMode !== {mode}", 10, "a new mode")
        self.assertEqual(self.hud()["attitudeMode"], wanted)

    def test_every_firing_thruster_shows_its_plume_the_way_its_gas_leaves(self):
        # (name, keys held while looking, keys tapped first, thruster, axis, sign of the plume
        # from its nozzle to its tip along that axis in the host's frame)
        cases = [("main", (), ("NumpadAdd", ("ControlLeft",)), 2, 2, -1),
                 ("retro", (), ("NumpadSubtract", ("ControlLeft",)), 3, 2, +1),
                 ("pitch down, front", ("Numpad8",), ("NumpadMultiply", ()), 4, 1, -1),
                 ("pitch down, back", ("Numpad8",), ("NumpadMultiply", ()), 5, 1, +1)]
        self.set_attitude_mode(1)
        carrier = self.vessel("Tamsorel")["id"]
        for name, held, (tap, tap_held), thruster, axis, sign in cases:
            with self.subTest(name):
                self.press(tap, held=tap_held)
                for h in held:
                    self.key(h, True)
                try:
                    index = browser.wait_for(self.driver, "vesselView.vessels().find(v => v.id === arguments[0])"
                                             ".exhausts.findIndex(e => e.thruster === arguments[1] && e.lit) + 1"
                                             .replace("arguments[0]", str(carrier)).replace("arguments[1]", str(thruster)),
                                             10, f"thruster {thruster} lit") - 1
                    time.sleep(0.3)
                    v = self.vessel("Tamsorel")
                    e = v["exhausts"][index]
                    self.assertTrue(e["plume"] and e["level"] > 0.5, e)
                    along = (e["tip"][axis] - e["from"][axis]) * sign
                    self.assertGreater(along, 0.9 * math.dist(e["tip"], e["from"]), (name, e))
                    if thruster in (2, 3):  # the engines' plumes reach past the hull, behind or ahead
                        self.assertGreater((e["tip"][2] - v["pos"][2]) * sign, 800, e)
                    browser.save_screenshot(self.driver, os.path.join(OUT, f"viewer-plume-{thruster}.png"))
                    at = self.js(f"return vesselView.screenPoint({carrier}, {index}, 0.6)")
                    self.assertIsNotNone(at)
                    pixels = browser.pixels_near(self.driver, at[0], at[1], 4)
                    self.assertTrue(any(b > 110 and b > r + 20 for r, g, b in pixels), (name, pixels))
                finally:
                    for h in held:
                        self.key(h, False)

    def test_the_hud_shows_the_hosts_speed_while_the_carrier_accelerates(self):
        self.press("NumpadAdd", held=("ControlLeft",))
        speeds = []
        for _ in range(3):
            self.wait_sim(0.5)
            # Paused, the host's state holds still while the page and the test read it.
            self.driver.find_element("id", "pause-button").click()
            browser.wait_for(self.driver, "vesselView.hud().paused", 10, "the pause")
            time.sleep(0.2)
            hud, v, text = self.js("return [vesselView.hud(), vesselView.vessels().find(v => v.name === 'Tamsorel'),"
                                   "document.getElementById('hud-speed').textContent]")
            self.assertEqual(hud["focusName"], "Tamsorel")
            self.assertAlmostEqual(hud["speed"], math.hypot(*v["vel"]), delta=1e-9)
            self.assertEqual(hud["pos"], v["pos"])
            self.assertEqual(text, f"{hud['speed']:.2f} m/s")
            speeds.append(hud["speed"])
            self.driver.find_element("id", "pause-button").click()
            browser.wait_for(self.driver, "!vesselView.hud().paused", 10, "the run to go on")
        self.assertTrue(speeds[0] > 0 and speeds[0] < speeds[1] < speeds[2], speeds)
        row = self.js("return document.getElementById('hud-focus-row').textContent").split()
        self.assertEqual(" ".join(row), "focus: Tamsorel (class Tamsorel)")
        self.assertIn("m/s", self.js("return document.getElementById('hud-closing').textContent"))

    def test_malformed_messages_change_nothing(self):
        def state():
            h = self.hud()
            return {"warp": h["warp"], "paused": h["paused"], "focus": h["focus"], "mode": h["attitudeMode"],
                    "throttle": h["mainThrottle"],
                    "parents": {v["name"]: v["parent"] for v in self.js("return vesselView.vessels()")}}

        before = state()
        malformed = [
            "not json", "{", "[]", "null", '"key"', "{}", '{"type": 7}', '{"type": "launch"}',
            '{"type": "key", "code": "Digit1"}', '{"type": "key", "code": "Digit1", "down": "yes"}',
            '{"type": "key", "code": 2, "down": true}', '{"type": "key", "code": "NoSuchKey", "down": true}',
            '{"type": "warp", "factor": 7}', '{"type": "warp", "factor": "10"}', '{"type": "warp"}',
            '{"type": "pause", "paused": 1}', '{"type": "focus", "id": 424242}', '{"type": "focus", "id": -1}',
            '{"type": "focus", "step": 5}', '{"type": "focus"}',
            '{"type": "key", "code": "Digit1", "down": true, "pad": "' + "x" * 4096 + '"}',
            "[" * 5000 + "]" * 5000, '{"type": "key", "code": "Digit1", "down": true}\x00',
        ]
        for text in malformed:
            self.js("vesselView.sendRaw(arguments[0])", text)
        self.wait_sim(0.5)
        self.assertEqual(state(), before)
        # The session is still there: a well-formed key still works.
        self.press("Digit2")
        browser.wait_for(self.driver, "vesselView.log().find(l => /D2 +released/.test(l))", 10, "the release")
        self.assertEqual(browser.console_errors(self.driver), [])

    def test_the_page_reads_binary_frames_by_their_documented_layout(self):
        # Frames written here from docs/fly.md's layout, not by the host: two vessels, the
        # second on the first, then the same bytes made wrong in each way the layout rules out.
        got = self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            import('viewer/frame_binary.js').then(({ decodeFrame }) => {
              const a = (x) => (x + 7) & ~7;
              const n = 2, levels = [[0.5, 0.25], [1]], tanks = [[10], [2, 3]];
              const sizes = [4 * n, 4 * n, 4 * n, 4 * n, 24 * n, 24 * n, 16 * n, 8 * n, 4 * n, 4 * n, 4 * 3, 4 * 3];
              const at = [];
              let end = 48;
              for (const size of sizes) { at.push(end); end = a(end + size); }
              const make = (extra = 0) => {
                const d = new DataView(new ArrayBuffer(end + extra));
                d.setUint8(0, 0x46); d.setUint8(1, 1); d.setUint8(2, 1); d.setUint32(4, 100, true);
                d.setFloat64(8, 12.5, true); d.setFloat64(16, 99.5, true); d.setBigUint64(24, 625n, true);
                d.setUint32(32, 8, true); d.setUint32(36, n, true); d.setUint32(40, 3, true); d.setUint32(44, 3, true);
                [[7, 0xffffffff, 1, 0], [8, 7, -2, 1]].forEach(([id, parent, mode, flags], i) => {
                  d.setUint32(at[0] + 4 * i, id, true); d.setUint32(at[1] + 4 * i, parent, true);
                  d.setInt32(at[2] + 4 * i, mode, true); d.setUint32(at[3] + 4 * i, flags, true);
                  for (let k = 0; k < 3; k++) d.setFloat64(at[4] + 8 * (3 * i + k), 1e7 * (i + 1) + k + 0.125, true);
                  for (let k = 0; k < 3; k++) d.setFloat64(at[5] + 8 * (3 * i + k), -k - i, true);
                  for (let k = 0; k < 4; k++) d.setFloat32(at[6] + 4 * (4 * i + k), k === 0 ? 1 : 0, true);
                  d.setFloat64(at[7] + 8 * i, 0.1 * (i + 1), true);
                  d.setUint32(at[8] + 4 * i, levels[i].length, true); d.setUint32(at[9] + 4 * i, tanks[i].length, true);
                });
                levels.flat().forEach((v, k) => d.setFloat32(at[10] + 4 * k, v, true));
                tanks.flat().forEach((v, k) => d.setFloat32(at[11] + 4 * k, v, true));
                return d;
              };
              const wrong = (change) => { const d = make(); change(d); return decodeFrame(d.buffer); };
              done({
                frame: decodeFrame(make().buffer),
                refused: [
                  decodeFrame(new ArrayBuffer(47)), decodeFrame(make(8).buffer), decodeFrame('text'),
                  wrong((d) => d.setUint8(0, 0x47)), wrong((d) => d.setUint8(1, 2)),
                  wrong((d) => d.setUint32(at[8], 3, true)), wrong((d) => d.setUint32(36, 3, true)),
                ],
              });
            });
        """)
        f = got["frame"]
        self.assertEqual({k: f[k] for k in ("type", "t", "rtf", "frame", "warp", "paused", "focus")},
                         {"type": "frame", "t": 12.5, "rtf": 99.5, "frame": 625, "warp": 100, "paused": True,
                          "focus": 8})
        carrier, dome = f["vessels"]
        self.assertEqual((carrier["id"], carrier["parent"], carrier["attitudeMode"]), (7, None, 1))
        self.assertEqual((dome["id"], dome["parent"], dome["attitudeMode"]), (8, 7, -2))
        self.assertEqual(dome["pos"], [2e7 + 0.125, 2e7 + 1.125, 2e7 + 2.125])
        self.assertEqual(dome["vel"], [-1, -2, -3])
        self.assertEqual(dome["rot"], [1, 0, 0, 0])
        self.assertEqual(dome["mainThrottle"], 0.2)
        self.assertEqual((carrier["levels"], carrier["tanks"]), ([0.5, 0.25], [10]))
        self.assertEqual((dome["levels"], dome["tanks"]), ([1], [2, 3]))
        self.assertEqual(got["refused"], [None] * 7)

    def test_the_pilots_choices_outlive_a_reload(self):
        # (choice, the control that changes it, what the page shows while it holds, by default)
        cases = [("log folded", "log-fold", "$('log-panel').classList.contains('folded')", False),
                 ("follow", "cam-follow", "$('cam-follow').classList.contains('on')", True),
                 ("help shown", "help-button", "$('help').checkVisibility()", False)]
        shown = "const $ = (id) => document.getElementById(id); return "
        self.addCleanup(lambda: self.js("localStorage.clear()"))
        for choice, control, state, default in cases:
            with self.subTest(choice):
                self.assertEqual(self.js(shown + state), default)
                self.click(self.driver.find_element("id", control))
                self.assertEqual(self.js(shown + state), not default)
        self.driver.refresh()
        self.wait_for_scene()
        browser.save_screenshot(self.driver, os.path.join(OUT, "viewer-choices-kept.png"))
        for choice, control, state, default in cases:
            with self.subTest(choice, after="reload"):
                self.assertEqual(self.js(shown + state), not default)

    def test_the_log_panel_never_covers_the_followed_vessel(self):
        self.press("Digit1")
        browser.wait_for(self.driver, "vesselView.log().find(l => /D1 +released/.test(l))", 10, "the release")
        d1 = self.focus("D1")
        self.assertFalse(self.js("return document.getElementById('log-panel').classList.contains('folded')"))
        self.assertTrue(self.js("return document.getElementById('log').checkVisibility()"))
        seen = 0
        for i in range(30):
            at, rect = self.js("const r = document.getElementById('log-panel').getBoundingClientRect();"
                               f"return [vesselView.screenPoint({d1}), [r.left, r.top, r.right, r.bottom]]")
            if at is not None:
                seen += 1
                x, y = at
                left, top, right, bottom = rect
                self.assertFalse(left <= x <= right and top <= y <= bottom, (i, at, rect))
            if i == 15:
                browser.save_screenshot(self.driver, os.path.join(OUT, "viewer-following-d1.png"))
            time.sleep(0.1)
        self.assertGreater(seen, 25, "the camera lost the vessel it follows")


class KeyTables(LivePage):
    """The carrier, a dome and a probe whose class ships no key table: the help and the buttons
    follow the focused vessel's table, and a button sends its key as the host reads it."""

    VESSELS = 3
    SCENARIO = """BEGIN_ENVIRONMENT
  START_TIME 0
  FRAME_LENGTH 0.02
END_ENVIRONMENT

BEGIN_SHIPS
Tamsorel:Tamsorel
  POS 0 0 0
  VEL 0 0 0
  AROT 0 0 0
  VROT 0 0 0
END
D1:TSDome1
  ATTACHED 0:0,Tamsorel
END
P:Probe
  POS 0 1500 0
  VEL 0 0 0
  AROT 0 0 0
  VROT 0 0 0
END
END_SHIPS
"""
    ATTITUDE = ("Control + keypad /", "toggle the attitude thrusters (off / rotation)")

    def fly_args(self):
        scenario = os.path.join(OUT, "viewer-key-tables.scn")
        with open(scenario, "w") as f:
            f.write(self.SCENARIO)
        return (scenario, "--modules", MODULES)

    def shown_keys(self):
        return self.js(
            "const rows = (id) => [...document.querySelectorAll(`#${id} tbody tr`)]"
            "  .map(tr => [...tr.cells].map(td => td.textContent));"
            "const seen = (id) => document.getElementById(id).checkVisibility();"
            "return {buttons: [...document.querySelectorAll('#vessel-keys button')]"
            "          .map(b => [b.textContent, b.dataset.key, b.dataset.with ?? null]),"
            "        table: seen('help-vessel-keys') ? rows('help-vessel-keys') : [],"
            "        title: document.getElementById('help-vessel-title').textContent,"
            "        none: seen('help-no-table') ? document.getElementById('help-no-table').textContent : null,"
            "        flight: document.getElementById('help-keys').textContent};")

    def test_help_and_buttons_are_the_focused_vessels_key_table(self):
        releases = [(str(i), f"release the dome on mount D{i}") for i in range(1, 7)]
        # (vessel, its table as the help shows it, its buttons: words, key, modifiers held)
        cases = [("Tamsorel", releases + [self.ATTITUDE],
                  [(str(i), f"Digit{i}", None) for i in range(1, 7)] + [("Control + keypad /", "NumpadDivide", "ControlLeft")]),
                 ("D1", [("K", "refill the countdown tank"), self.ATTITUDE],
                  [("K", "KeyK", None), ("Control + keypad /", "NumpadDivide", "ControlLeft")]),
                 ("P", [], [])]
        self.click(self.driver.find_element("id", "help-button"))
        self.addCleanup(lambda: self.js("localStorage.clear()"))
        for name, table, buttons in cases:
            with self.subTest(name):
                self.focus(name)
                browser.wait_for(self.driver, "document.getElementById('help-vessel-title').textContent"
                                 f".startsWith('Keys of {name} ')", 10, "the help to follow the focus")
                shown = self.shown_keys()
                browser.save_screenshot(self.driver, os.path.join(OUT, f"viewer-keys-{name}.png"))
                self.assertEqual(shown["buttons"], [list(b) for b in buttons])
                self.assertEqual(shown["table"], [list(r) for r in table])
                self.assertEqual(shown["title"], f"Keys of {name} (class {self.vessel(name)['className']})")
                if table:
                    self.assertIsNone(shown["none"])
                else:
                    self.assertIn(f"{name} (class Probe) has no key table", shown["none"])
                # The host's flight controls, in a person's words.
                for words in ("keypad +", "keypad 8", "Control + keypad +", "]"):
                    self.assertIn(words, shown["flight"])
                for code in ("Numpad", "Bracket", "Control+"):
                    self.assertNotIn(code, shown["flight"])

    def test_a_key_button_sends_its_key_with_its_modifiers(self):
        self.focus("Tamsorel")
        self.click(self.driver.find_element("css selector", "#vessel-keys button[data-key='Digit1']"))
        browser.wait_for(self.driver, "vesselView.log().find(l => /D1 +released/.test(l))", 10, "the release of D1")
        browser.wait_for(self.driver, "vesselView.vessels().find(v => v.name === 'D1').parent === null", 10,
                         "D1 free")
        # Control + keypad / turns the attitude thrusters off or to rotation; keypad / alone would
        # go from rotation to translation instead.
        for _ in range(2):
            mode = self.hud()["attitudeMode"]
            self.assertIn(mode, (0, 1))
            self.click(self.driver.find_element("css selector", "#vessel-keys button[data-key='NumpadDivide']"))
            browser.wait_for(self.driver, f"vesselView.hud().attitudeMode !== {mode}", 10, "a new attitude mode")
            self.assertEqual(self.hud()["attitudeMode"], 1 - mode)
        # Nothing stays held: keypad + from the keyboard throttles up a tenth, not all the way.
        self.press("NumpadAdd")
        browser.wait_for(self.driver, "vesselView.hud().mainThrottle > 0", 10, "the throttle")
        self.assertAlmostEqual(self.hud()["mainThrottle"], 0.1, delta=1e-9)


if __name__ == "__main__":
    if not (HOST and os.access(HOST, os.X_OK)):
        print("skipped: no vessel-host")
        raise SystemExit(browser.SKIP)
    browser.main()
