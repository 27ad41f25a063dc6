"""Frame messages a second that a page of `vessel-host fly` takes in headless Chromium: the
demo's seven vessels and a fleet of 1000 carriers with six domes each, flown live at warp 1.
Prints one Markdown table row per fleet. Not a test: run by hand, figures go to BENCHMARKS.md.

    /usr/bin/python3 tests/browser/live_bench.py build/release/bin/vessel-host build/release/share/vessel-host/web
"""

import re
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import browser

SECONDS = 10
DOMES = ["TSDome1", "TSDome2", "TSDome3", "TSDome1", "TSDome3", "TSDome2"]


def fleet_scenario(carriers):
    """Carriers 2 km apart, each with six domes on its mounts, as bench/fleet.h makes them."""
    ships = []
    for c in range(carriers):
        name = f"C{c}"
        ships.append(f"{name}:Tamsorel\n  POS {2000 * c} 0 0\nEND\n")
        ships += [f"{name}D{d + 1}:{DOMES[d]}\n  ATTACHED 0:{d},{name}\nEND\n" for d in range(6)]
    return "BEGIN_SHIPS\n" + "".join(ships) + "END_SHIPS\n"


def measure(host, web, name, scenario):
    args = [host, "fly", "--port", "0", "--web", web]
    if scenario is not None:
        path = Path(tempfile.mkdtemp()) / f"{name}.scn"
        path.write_text(scenario)
        args.insert(2, str(path))
    proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    url = None
    for line in proc.stdout:
        found = re.match(r"viewer: (\S+)", line)
        if found:
            url = found.group(1)
            break
    threading.Thread(target=lambda: [None for _ in proc.stdout], daemon=True).start()
    driver = browser.start_chromium(1200, 800)
    try:
        driver.get(url)
        browser.wait_for(driver, "window.vesselView && window.vesselView.ready", 120, name)
        time.sleep(2)
        first = driver.execute_script("return [vesselView.frameMessages(), performance.now()]")
        time.sleep(SECONDS)
        last = driver.execute_script("return [vesselView.frameMessages(), performance.now()]")
        vessels = len(driver.execute_script("return vesselView.vessels()"))
        rtf = driver.execute_script("return vesselView.hud().rtf")
    finally:
        driver.quit()
        proc.terminate()
        proc.wait(20)
    rate = (last[0] - first[0]) / ((last[1] - first[1]) / 1000)
    print(f"| {name} | {vessels} | {rate:.1f} | {rtf} |")


def main():
    browser.skip_unless_browser()
    host = sys.argv[1] if len(sys.argv) > 1 else "build/release/bin/vessel-host"
    web = sys.argv[2] if len(sys.argv) > 2 else "build/release/share/vessel-host/web"
    print("| fleet | vessels | frame messages a second the page took (of 50) | real-time factor |")
    print("|---|---|---|---|")
    measure(host, web, "demo", None)
    measure(host, web, "fleet", fleet_scenario(1000))


if __name__ == "__main__":
    main()
