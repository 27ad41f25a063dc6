"""The viewer flying the jettison in orbit live: the planet drawn to scale, the carrier's orbit as
its conic, the HUD's orbit read-out, and a camera that goes from the hull out to the whole orbit."""

import os
import re
import time

import browser

WEB = os.environ.get("VESSEL_WEB_DIR", "")
HOST = os.environ.get("VESSEL_HOST", "")
OUT = os.environ.get("VESSEL_TEST_OUT", "/tmp")
SCENARIO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scenarios",
                        "jettison-in-orbit.scn")
BACKGROUND = (5, 7, 12)


def number(text, unit):
    found = re.fullmatch(r"(-?[0-9.]+) ?" + re.escape(unit), text)
    assert found, f"{text!r} is not a number of {unit}"
    return float(found.group(1))


class InOrbit(browser.PageTest):
    def open(self, *arguments):
        host = browser.FlyHost(HOST, WEB, arguments)
        self.addCleanup(host.stop)
        self.driver.get(host.url)
        browser.wait_for(self.driver, "window.vesselView && vesselView.ready && vesselView.vessels().length === 7",
                         30, "the live scene")

    def js(self, script):
        return self.driver.execute_script(script)

    def text(self, element_id):
        return self.driver.find_element("id", element_id).text

    def test_draws_the_planet_and_the_orbit_and_reads_the_orbit_out(self):
        self.open(SCENARIO)
        body = browser.wait_for(self.driver, "vesselView.body() && vesselView.body().drawn && vesselView.body()", 10,
                                "the planet drawn")
        self.assertEqual((body["name"], body["radius"]), ("Earth", 6371000))
        # A dome that hangs on the carrier rides its orbit: one orbit per free vessel is drawn.
        browser.wait_for(self.driver, "vesselView.body().orbits === "
                         "vesselView.vessels().filter((v) => v.parent === null).length", 5, "an orbit per free vessel")
        browser.wait_for(self.driver, "vesselView.hud().focusName === 'Tamsorel'", 10, "the carrier in focus")
        hud = self.js("return vesselView.hud()")
        self.assertAlmostEqual(hud["altitude"], 400000, delta=50)
        self.assertAlmostEqual(hud["period"] / 60, 92.4, delta=0.05)
        self.assertAlmostEqual(hud["inclination"], 51.6, delta=1e-4)
        for element_id, unit, value, within in (("hud-altitude", "km", 400.0, 0.1), ("hud-periapsis", "km", 400.0, 0.1),
                                                ("hud-apoapsis", "km", 400.0, 0.1), ("hud-period", "min", 92.41, 0.01),
                                                ("hud-inclination", "\u00b0", 51.6, 0.01)):
            with self.subTest(element_id):
                self.assertAlmostEqual(number(self.text(element_id), unit), value, delta=within)
        self.assertTrue(self.driver.find_element("id", "hud-speed").text.endswith(" m/s"))
        # Close by, the hull is drawn over the planet below it.
        browser.save_screenshot(self.driver, os.path.join(OUT, "orbit-near.png"))
        carrier = self.js("return vesselView.vessels().find((v) => v.name === 'Tamsorel').id")
        at = self.js(f"return vesselView.screenPoint({carrier})")
        self.assertNotIn(BACKGROUND, browser.pixels_near(self.driver, round(at[0]), round(at[1]), 2))

        # Far out (the wheel zooms by up to e per notch), the whole orbit and the planet are on screen.
        for _ in range(10):
            self.js("document.getElementById('view').dispatchEvent(new WheelEvent('wheel', "
                    "{deltaY: 1000, bubbles: true, cancelable: true}))")
        browser.wait_for(self.driver, "vesselView.body().screen !== null", 5, "the planet on screen")
        time.sleep(0.3)
        browser.save_screenshot(self.driver, os.path.join(OUT, "orbit-far.png"))
        x, y = self.js("return vesselView.body().screen")
        planet = browser.pixels_near(self.driver, round(x), round(y), 3)
        self.assertTrue(all(max(p) > 30 for p in planet), planet)
        self.assertEqual(browser.console_errors(self.driver), [])

    def test_free_space_shows_no_body_and_no_orbit_read_out(self):
        self.open()
        self.assertIsNone(self.js("return vesselView.body()"))
        self.assertFalse(self.driver.find_element("id", "hud-orbit").is_displayed())
        hud = self.js("return vesselView.hud()")
        self.assertEqual([hud[k] for k in ("altitude", "periapsis", "apoapsis", "period", "inclination")], [None] * 5)

    def test_warps_up_to_ten_thousand(self):
        self.open(SCENARIO)
        self.driver.find_element("css selector", "button[data-warp='10000']").click()
        browser.wait_for(self.driver, "vesselView.hud().warp === 10000", 10, "warp 10000")
        t0 = self.js("return vesselView.hud().t")
        time.sleep(1)
        # The machine may not keep up with 10,000x; it goes far faster than 100x all the same.
        self.assertGreater(self.js("return vesselView.hud().t") - t0, 100)


if __name__ == "__main__":
    browser.main()
