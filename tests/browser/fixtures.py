"""Hand-made host messages for the viewer's tests: the carrier and its domes as the host
defines them, a short jettison, and a fleet. The page is tested against these where the host
itself is not the subject (drawing, the player, instancing)."""

import base64
import json
import math
import re
import struct
import zlib
from pathlib import Path

FRAME = 0.02  # the host's frame length [s]
STROBE_TEXTURES = ["TS_Strobe_White"] * 3 + ["TS_Strobe_Green", "TS_Strobe_Red"]
STROBE_POSITIONS = [
    (93.536461, -65.647812, -744.260986),
    (-94.515144, -65.647797, -744.260986),
    (-0.244042, 114.994202, -744.261292),
    (-32.865219, 14.440341, 768.193115),
    (32.865219, 14.440341, 768.193115),
]
MOUNTS = [
    ((-0.350251, 51.193764, 556.551758), (0, 1, 0)),
    ((43.081444, -27.596663, 556.551758), (0, -1, 0)),
    ((-43.78207, -27.596891, 556.552124), (0, -1, 0)),
    ((-0.279264, -51.368095, 347.742828), (0, -1, 0)),
    ((43.050297, 27.422325, 347.742798), (0, 1, 0)),
    ((-43.506683, 27.524502, 347.742706), (0, 1, 0)),
]
DOME_MOUNT = {  # variant: (attachment position, direction, push direction)
    1: ((-0.090245, -34.130154, -0.000006), (0, -1, 0), (0, 0.1, 0)),
    2: ((-22.180965, 9.073629, 0), (0, 1, 0), (1, -1, 0)),
    3: ((21.999096, 9.198728, -0.000013), (0, 1, 0), (-1, -1, 0)),
}


def carrier_def(vid, name="Tamsorel"):
    return {
        "id": vid, "name": name, "className": "Tamsorel", "size": 810.5,
        "attachments": [{"pos": list(p), "dir": list(d), "toParent": False, "id": f"D{i + 1}"}
                        for i, (p, d) in enumerate(MOUNTS)],
        "exhausts": [{"thruster": 0 if i < 3 else 1, "pos": list(p), "dir": [0, 0, -1],
                      "length": 1.1, "width": 1.1, "texture": tex}
                     for i, (p, tex) in enumerate(zip(STROBE_POSITIONS, STROBE_TEXTURES))],
        "tanks": [{"capacity": 100000}, {"capacity": 10000}, {"capacity": 1}],
        "thrusters": 26,
        "groups": [{"type": "THGROUP_MAIN", "thrusters": [2]}, {"type": "THGROUP_RETRO", "thrusters": [3]}],
    }


def dome_def(vid, name, variant):
    pos, direction, push = DOME_MOUNT[variant]
    return {
        "id": vid, "name": name, "className": f"TSDome{variant}", "size": 79.3,
        "attachments": [{"pos": list(pos), "dir": list(direction), "toParent": True, "id": "D1"}],
        "exhausts": [
            {"thruster": 2, "pos": [0, 0, 0], "dir": [0, 0, -1], "length": 100, "width": 100, "texture": None},
            {"thruster": 1, "pos": [0, 0, 0], "dir": [0, 0, -1], "length": 40, "width": 40,
             "texture": "RWN_Strobe_Green"},
            {"thruster": 0, "pos": [0, 0, 0], "dir": [0, 0, -1], "length": 20, "width": 20,
             "texture": "RWN_Strobe_Red"},
        ],
        "tanks": [{"capacity": 15}, {"capacity": 1000}, {"capacity": 1000}],
        "thrusters": 5,
        "thrusterDefs": [{"pos": [0, 0, 0], "dir": d} for d in
                         ([0, 0, 1], [0, 0, -1], [0, 0, -1], [0, 0, -1], list(push))],
        "groups": [{"type": "THGROUP_MAIN", "thrusters": [4]}],
    }


def strobe_level(frame):
    """The carrier's strobe level after `frame` timesteps: on for counts 1 to 54 of 101."""
    count = frame % 101
    return 0.5 if 1 <= count <= 54 else 0.0


def flare_level(mass, previous):
    level = previous
    for threshold, value in ((8, 0.25), (7, 0.5), (6, 0.9)):
        if mass < threshold:
            level = value
    return level


def hello(live):
    return {"type": "hello", "protocol": 2, "frameLength": FRAME, "live": live,
            "keymap": [{"keys": "1 ... 6", "action": "release dome D1 ... D6"},
                       {"keys": "K", "action": "refill the focused dome's countdown tank"},
                       {"keys": "Control + Numpad/", "action": "next attitude mode"}]}


def mounted_position(carrier_pos, mount, variant):
    (mx, my, mz), _ = MOUNTS[mount]
    (ax, ay, az), _, _ = DOME_MOUNT[variant]
    return [carrier_pos[0] + mx - ax, carrier_pos[1] + my - ay, carrier_pos[2] + mz - az]


def demo_recording(release_at=1.0, duration=12.0, rate=30):
    """A carrier with six domes; D1 is released at `release_at` and pushed along +y, lights its
    flare as its countdown tank drains and is deleted 8 s later."""
    variants = [1, 2, 3, 1, 2, 3]
    defs = [carrier_def(1)] + [dome_def(2 + i, f"D{i + 1}", v) for i, v in enumerate(variants)]
    messages = [hello(False), {"type": "scene", "vessels": defs}]
    carrier_pos = [0.0, 0.0, 0.0]
    identity = [1.0, 0.0, 0.0, 0.0]
    flare = 0.0
    deleted = False
    step = round(1 / (rate * FRAME))
    frames = int(duration / FRAME)
    for frame in range(1, frames + 1, step):
        t = frame * FRAME
        states = [{"id": 1, "pos": carrier_pos, "rot": identity, "vel": [0, 0, 0], "parent": None,
                   "levels": [strobe_level(frame)] * 2 + [0.0] * 24,
                   "tanks": [100000, 10000, 1], "attitudeMode": 1, "mainThrottle": 0.0}]
        for i, v in enumerate(variants):
            vid = 2 + i
            pos = mounted_position(carrier_pos, i, v)
            released = vid == 2 and t >= release_at
            if vid == 2 and deleted:
                continue
            mass, levels, vel = 15.0, [0.0] * 5, [0, 0, 0]
            if released:
                dt = t - release_at
                mass = 15 - 1.25 * dt
                flare = flare_level(mass, flare)
                levels = [0.0, 0.0, flare, 0.0, 0.1]
                accel = 0.1 * 5e6 / 10015
                pos = [pos[0], pos[1] + 0.5 * accel * dt * dt, pos[2]]
                vel = [0, accel * dt, 0]
            states.append({"id": vid, "pos": pos, "rot": identity, "vel": vel,
                           "parent": None if released else 1, "levels": levels,
                           "tanks": [mass, 1000, 1000], "attitudeMode": 0, "mainThrottle": 0.0})
        if frame == 1 + round(release_at / FRAME) // step * step:
            messages.append({"type": "log", "lines": [f"{release_at:6.2f}  Tamsorel  key 1: D1 released"]})
        messages.append({"type": "frame", "t": round(t, 4), "frame": frame, "warp": 1, "paused": False,
                         "rtf": 1.0, "focus": 1, "vessels": states})
        if not deleted and t >= release_at + 8.0:
            deleted = True
            messages.append({"type": "removed", "id": 2})
            messages.append({"type": "log", "lines": [f"{t:6.2f}  D1  deleted"]})
    return {"protocol": 2, "recorded": True, "frameLength": FRAME, "messages": messages}


def fleet_recording(carriers, spacing=2500.0):
    """`carriers` carriers on a square grid, each with six domes on its mounts: one frame."""
    variants = [1, 2, 3, 1, 2, 3]
    defs, states = [], []
    side = math.ceil(math.sqrt(carriers))
    identity = [1.0, 0.0, 0.0, 0.0]
    for c in range(carriers):
        cid = 1 + c * 7
        pos = [(c % side) * spacing * 0.25, 0.0, (c // side) * spacing]
        defs.append(carrier_def(cid, f"Tamsorel{c}"))
        states.append({"id": cid, "pos": pos, "rot": identity, "vel": [0, 0, 0], "parent": None,
                       "levels": [0.5, 0.5] + [0.0] * 24, "tanks": [100000, 10000, 1],
                       "attitudeMode": 1, "mainThrottle": 0.0})
        for i, v in enumerate(variants):
            defs.append(dome_def(cid + 1 + i, f"D{i + 1}", v))
            states.append({"id": cid + 1 + i, "pos": mounted_position(pos, i, v), "rot": identity,
                           "vel": [0, 0, 0], "parent": cid, "levels": [0.0] * 5,
                           "tanks": [15, 1000, 1000], "attitudeMode": 0, "mainThrottle": 0.0})
    messages = [hello(False), {"type": "scene", "vessels": defs},
                {"type": "frame", "t": 0.02, "frame": 1, "warp": 1, "paused": False, "rtf": 1.0,
                 "focus": 1, "vessels": states}]
    return {"protocol": 2, "recorded": True, "frameLength": FRAME, "messages": messages}


MODULE_LOADER = (
    "<script>{const imports = {};"
    "for (const s of document.querySelectorAll('script[data-module]'))"
    " imports[s.dataset.module] = URL.createObjectURL(new Blob([s.textContent], {type: 'text/javascript'}));"
    "const map = document.createElement('script'); map.type = 'importmap';"
    "map.textContent = JSON.stringify({imports}); document.currentScript.after(map);}</script>")


SEGMENT = re.compile(r'<script type="application/octet-stream" data-chunk data-adler32="(\d+)">([^<]*)</script>')


def stream_segments(messages, per_segment=32):
    """The messages as a recorded page streams them: records [kind 0][length u32 LE][JSON text],
    one zlib stream whose segments each end with a sync flush and name the Adler-32 so far."""
    deflater = zlib.compressobj()
    adler = zlib.adler32(b"")
    segments = []
    for start in range(0, len(messages), per_segment):
        raw = b"".join(record(m) for m in messages[start:start + per_segment])
        adler = zlib.adler32(raw, adler)
        data = deflater.compress(raw) + deflater.flush(zlib.Z_SYNC_FLUSH)
        segments.append('<script type="application/octet-stream" data-chunk data-adler32="%d">%s</script>\n'
                        % (adler, base64.b64encode(data).decode()))
    return "".join(segments)


def record(message):
    text = json.dumps(message, separators=(",", ":")).encode()
    return bytes([0]) + struct.pack("<I", len(text)) + text


def read_stream(page):
    """The messages a recorded page holds, text parts joined, and how many segments held them."""
    segments = SEGMENT.findall(page)
    raw = zlib.decompressobj().decompress(b"".join(base64.b64decode(data) for _, data in segments))
    messages, parts, at = [], [], 0
    while at + 5 <= len(raw):
        kind, length = raw[at], struct.unpack_from("<I", raw, at + 1)[0]
        body = raw[at + 5:at + 5 + length]
        at += 5 + length
        if kind == 2:
            parts.append(body)
        elif kind == 0:
            messages.append(json.loads(b"".join(parts) + body))
            parts = []
        elif kind == 1:
            messages.append(decode_frame(body))
    return messages, len(segments)


def decode_frame(data):
    """A binary frame (docs/fly.md, "Binary frames") as its JSON form."""
    _, _, paused, _, warp, t, rtf, frame, focus, n, levels, tanks = struct.unpack_from("<BBBBIddQIIII", data)
    at = 48

    def section(fmt, count):
        nonlocal at
        values = struct.unpack_from(f"<{count}{fmt}", data, at)
        at = (at + struct.calcsize(f"<{count}{fmt}") + 7) & ~7
        return values

    ids, parents, modes, flags = section("I", n), section("I", n), section("i", n), section("I", n)
    pos, vel, rot, throttle = section("d", 3 * n), section("d", 3 * n), section("f", 4 * n), section("d", n)
    level_counts, tank_counts = section("I", n), section("I", n)
    all_levels, all_tanks = section("f", levels), section("f", tanks)
    vessels, level, tank = [], 0, 0
    for i in range(n):
        vessels.append({"id": ids[i], "parent": parents[i] if flags[i] & 1 else None, "attitudeMode": modes[i],
                        "pos": list(pos[3 * i:3 * i + 3]), "vel": list(vel[3 * i:3 * i + 3]),
                        "rot": list(rot[4 * i:4 * i + 4]), "mainThrottle": throttle[i],
                        "levels": list(all_levels[level:level + level_counts[i]]),
                        "tanks": list(all_tanks[tank:tank + tank_counts[i]])})
        level += level_counts[i]
        tank += tank_counts[i]
    return {"type": "frame", "t": t, "frame": frame, "warp": warp, "paused": bool(paused), "rtf": rtf,
            "focus": None if focus == 0xFFFFFFFF else focus, "vessels": vessels}


def inline_page(web_dir, recording):
    """The page as one file with `recording` in it, as a recorded run is written: the style
    inline, every module as text that a small script maps to blob: URLs before any loads, the
    messages streamed after the recording's header."""
    web = Path(web_dir)
    html = (web / "index.html").read_text()
    css = (web / "viewer.css").read_text()
    modules = "".join(
        f'<script type="text/plain" data-module="{"three" if f.name == "three.module.js" else "viewer/" + f.name}">'
        + f.read_text().replace("</script", "<\\/script") + "</script>\n"
        for f in sorted(web.glob("*.js")))
    header = '{"protocol":2,"recorded":true,"stream":"deflate-records"}'
    importmap = re.search(r'<script type="importmap">.*?</script>', html).group(0)
    replacements = {
        '<link rel="stylesheet" href="viewer.css">': f"<style>{css}</style>",
        importmap: modules + MODULE_LOADER,
        '<script type="module" src="viewer.js"></script>':
            f'<script type="application/json" id="recording">{header}</script>\n'
            + stream_segments(recording["messages"]) + "<script type=\"module\">import 'viewer/viewer.js';</script>",
    }
    for old, new in replacements.items():
        assert old in html, old
        html = html.replace(old, new)
    return html
