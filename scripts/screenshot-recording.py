#!/usr/bin/python3
"""A picture of a recorded run at a given time, taken in headless Chromium from file:// with
the network off (Debian's chromium, chromium-driver and python3-selenium; bootstrap installs
them).

    scripts/screenshot-recording.py RECORDING.html OUT.png [--at SECONDS] [--focus NAME] [--zoom-out F]
"""

import argparse
import math
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "browser"))
import browser  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("recording", type=Path)
    parser.add_argument("out", type=Path)
    parser.add_argument("--at", type=float, default=None, help="simulated time to show [s] (default: the end)")
    parser.add_argument("--focus", default=None, help="the vessel to look at (default: the recorded focus)")
    parser.add_argument("--zoom-out", type=float, default=1.0, help="move the camera F times further out")
    parser.add_argument("--size", default="1200x720", help="window size WIDTHxHEIGHT")
    args = parser.parse_args()
    if not args.recording.is_file():
        parser.error(f"{args.recording}: no such file")
    width, height = (int(x) for x in args.size.split("x"))
    browser.skip_unless_browser()
    driver = browser.start_chromium(width, height, offline=True)
    try:
        driver.get(args.recording.resolve().as_uri())
        browser.wait_for(driver, "window.vesselView && window.vesselView.ready", 60, "the recording")
        driver.execute_script("vesselView.pause()")
        at = args.at if args.at is not None else driver.execute_script("return vesselView.duration")
        driver.execute_script("vesselView.seek(arguments[0])", at)
        if args.focus:
            found = driver.execute_script(
                "const v = vesselView.vessels().find(v => v.name === arguments[0]);"
                "if (!v) return false;"
                "const list = document.getElementById('vessel-list'); list.value = String(v.id);"
                "list.dispatchEvent(new Event('change')); return true;", args.focus)
            if not found:
                sys.exit(f"{args.recording}: no vessel {args.focus!r} at {at} s")
        time.sleep(0.3)
        # The wheel, as a user zooms: each notch moves the camera about 1.16 times further out.
        notches = round(math.log(max(args.zoom_out, 1e-3)) / 0.15)
        for _ in range(abs(notches)):
            driver.execute_cdp_cmd("Input.dispatchMouseEvent", {
                "type": "mouseWheel", "x": width // 2, "y": height // 2, "deltaX": 0,
                "deltaY": 100 if notches > 0 else -100})
        time.sleep(0.5)
        browser.save_screenshot(driver, str(args.out))
    finally:
        driver.quit()
    print(f"{args.out}: {args.recording.name} at {at:.2f} s")


if __name__ == "__main__":
    main()
