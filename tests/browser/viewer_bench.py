"""Frame time of the viewer in headless Chromium (WebGL through SwiftShader, on the CPU): the
demo's seven vessels and a fleet of 1000 carriers with six domes each. Prints one Markdown
table row per scene. Not a test: run by hand, figures go to BENCHMARKS.md.

    /usr/bin/python3 tests/browser/viewer_bench.py build/release/share/vessel-host/web
"""

import sys
import tempfile
import time
from pathlib import Path

import browser
import fixtures

SECONDS = 8


def measure(web, name, recording, width=1200, height=800):
    page = Path(tempfile.mkdtemp()) / f"{name}.html"
    page.write_text(fixtures.inline_page(web, recording))
    driver = browser.start_chromium(width, height, offline=True)
    try:
        driver.get(page.as_uri())
        browser.wait_for(driver, "window.vesselView && window.vesselView.ready", 60, name)
        driver.execute_script("vesselView.pause()")
        time.sleep(1)
        driver.execute_script("vesselView.resetStats()")
        time.sleep(SECONDS)
        stats = driver.execute_script("return vesselView.stats()")
        info = driver.execute_script("return vesselView.renderer.info.render")
        vessels = len(driver.execute_script("return vesselView.vessels()"))
    finally:
        driver.quit()
    fps = 1000 / stats["meanIntervalMs"]
    print(f"| {name} | {vessels} | {info['calls']} | {info['triangles']:,} | {stats['meanRenderMs']:.2f} ms "
          f"| {stats['meanIntervalMs']:.1f} ms ({fps:.0f} frames/s) |")


def main():
    browser.skip_unless_browser()
    web = sys.argv[1] if len(sys.argv) > 1 else "build/release/share/vessel-host/web"
    print("| scene | vessels | draw calls | triangles | page's work per frame | time between frames |")
    print("|---|---|---|---|---|---|")
    measure(web, "demo", fixtures.demo_recording())
    measure(web, "fleet", fixtures.fleet_recording(1000))


if __name__ == "__main__":
    main()
