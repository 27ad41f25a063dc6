// The fly viewer. It draws every vessel from what the vessel told the host about itself (there
// are no mesh files): a body sized from its size, its attachment points, and its exhausts lit by
// its thrusters' levels. It runs live against `vessel-host fly` over a WebSocket, or plays a
// recording streamed into the page (after the JSON script element with the id "recording").
//
// The page is ES modules by concern around one view object, which this entry module builds:
//   view.world    world.js       what the host said: vessels, time, focus, event log
//   view.source   connection.js  the live host (or the player, which sends nothing)
//   view.player   player.js      the recording player (null live)
//   view.scene    scene.js       three.js drawing, the camera orbit, picking; exhausts.js
//   view.hud      hud.js         the HUD, log, vessel list and help panels
//   view.input    input.js       keys, buttons and the pointer; keys.js names the keys
//   view.prefs    prefs.js       the pilot's choices kept across a reload
// Modules import each other by bare names (`viewer/scene.js`), which the page's import map
// resolves to the served files and a recorded page to the modules inlined in it.
//
// Test hook, on window.vesselView (read-only views of what the page shows):
//   ready                 true once three.js is loaded and the first scene is drawn
//   live                  true against a host, false when playing a recording
//   vessels()             [{id, name, className, parent, levels, tanks, pos, vel, rot, visible,
//                           trail, keys, exhausts: [{thruster, texture, plume, level, lit, from, tip}]}]
//                         for the vessels in the scene; from and tip: where a lit flame starts
//                         and ends, global, in the host's frame
//   hud()                 {t, warp, paused, rtf, focus, focusName, focusClass, attitudeMode,
//                          mainThrottle, pos, vel, speed, target, targetName, distance, closing,
//                          tanks:[{mass, capacity, marks}], and with a body altitude, periapsis,
//                          apoapsis [m, above its radius], period [s], inclination [deg]}, the
//                          HUD's values
//   body()                {name, gm, radius, drawn, orbits, screen}: the central body, whether it
//                         is drawn, how many orbits are drawn, where its centre is on screen
//                         ([x, y] CSS pixels, or null); null in free space
//   log()                 the event log lines received so far (up to the slider's time)
//   removed()             [{id, name, t}]: vessels the host deleted, and the simulated time of
//                         the last frame before the page heard of it
//   renderer              the THREE.WebGLRenderer (renderer.info.render.calls)
//   screenPoint(id, i, f) [x, y] in CSS pixels of exhaust i of vessel id (of its origin when i
//                         is left out; the fraction f of the way to the flame's tip, 0 when
//                         left out) in the last drawn frame, or null when it is not drawn
//   stats()               {frames, meanRenderMs, meanIntervalMs} since the last resetStats()
//   resetStats()
//   sendRaw(text)         sends text to the host over the live socket as it is (live only)
//   duration, seek(t), play(), pause(), setSpeed(s), playing   (recordings only)

import { World } from 'viewer/world.js';
import { LiveSource } from 'viewer/connection.js';
import { Player, readRecording } from 'viewer/player.js';
import { SceneView } from 'viewer/scene.js';
import { Hud, $ } from 'viewer/hud.js';
import { Input } from 'viewer/input.js';
import { Prefs } from 'viewer/prefs.js';

async function makeView() {
  const recording = await readRecording();
  const world = new World(!recording);
  document.body.classList.add(world.live ? 'live' : 'player');
  const view = { world, player: null, source: null, prefs: new Prefs() };
  view.player = recording ? new Player(world, recording) : null;
  view.source = view.player ?? new LiveSource(world);
  view.scene = new SceneView(view, $('view'));
  view.hud = new Hud(view);
  view.input = new Input(view);
  // The pilot's choices from the last visit.
  view.scene.orbit.follow = view.prefs.values.follow;
  view.hud.showFollow();
  view.hud.showLogFolded(view.prefs.values.logFolded);
  $('help').hidden = !view.prefs.values.help;
  return view;
}

// The loop, timing and the test hook.
function run(view) {
  const { player, scene, hud } = view;
  const stats = { frames: 0, renderMs: 0, intervalMs: 0, last: null };
  let lastTick = null;
  const hook = makeHook(view, stats);
  const loop = (now) => {
    requestAnimationFrame(loop);
    if (player) {
      player.tick(lastTick === null ? 0 : Math.min(0.25, (now - lastTick) / 1000));
      player.show();
    }
    lastTick = now;
    const start = performance.now();
    scene.render();
    const end = performance.now();
    stats.frames++;
    stats.renderMs += end - start;
    if (stats.last !== null) stats.intervalMs += now - stats.last;
    stats.last = now;
    hud.update();
    if (!hook.ready && view.world.vessels.size > 0 && view.world.t !== null) hook.ready = true;
  };
  window.vesselView = hook;
  view.input.wire();
  if (player) player.wire();
  requestAnimationFrame(loop);
}

function makeHook(view, stats) {
  const { world, scene, hud, player, source } = view;
  const hook = {
    ready: false,
    get live() {
      return world.live;
    },
    renderer: scene.renderer,
    vessels() {
      return [...world.vessels.values()].map((v) => ({
        id: v.id,
        name: v.name,
        className: v.className,
        parent: v.state?.parent ?? null,
        levels: Array.isArray(v.state?.levels) ? [...v.state.levels] : [],
        tanks: Array.isArray(v.state?.tanks) ? [...v.state.tanks] : [],
        rot: Array.isArray(v.state?.rot) ? [...v.state.rot] : null,
        pos: Array.isArray(v.state?.pos) ? [...v.state.pos] : null,
        vel: Array.isArray(v.state?.vel) ? [...v.state.vel] : null,
        visible: scene.drawn(v),
        trail: v.trail.length,
        keys: v.keys.map((k) => ({ ...k, mods: [...k.mods] })),
        exhausts: v.exhausts.map((e) => ({
          thruster: e.thruster,
          texture: e.texture,
          plume: e.plume,
          level: v.level(e.thruster),
          lit: scene.drawn(v) && !!e.lit,
          from: scene.drawn(v) && e.lit ? scene.hostPosition(e.at) : null,
          tip: scene.drawn(v) && e.lit ? scene.hostPosition(e.tip) : null,
        })),
      }));
    },
    hud: () => ({ ...hud.shown }),
    body: () =>
      world.body
        ? { ...world.body, drawn: !!scene.planet.mesh?.visible, orbits: scene.planet.drawnOrbits, screen: scene.bodyScreenPoint() }
        : null,
    log: () => [...world.log],
    frameMessages: () => world.frameMessages,
    removed: () => world.removed.map((r) => ({ ...r })),
    screenPoint: (id, i, along) => scene.vesselScreenPoint(id, i, along),
    stats: () => ({
      frames: stats.frames,
      meanRenderMs: stats.frames ? stats.renderMs / stats.frames : null,
      meanIntervalMs: stats.frames > 1 ? stats.intervalMs / (stats.frames - 1) : null,
    }),
    resetStats() {
      Object.assign(stats, { frames: 0, renderMs: 0, intervalMs: 0, last: null });
    },
  };
  if (!player) hook.sendRaw = (text) => source.sendRaw(String(text));
  if (player) {
    Object.assign(hook, {
      duration: player.duration,
      seek: (t) => player.seek(t),
      play: () => {
        player.playing = true;
      },
      pause: () => {
        player.playing = false;
      },
      setSpeed: (s) => {
        player.speed = s;
      },
    });
    Object.defineProperty(hook, 'playing', { get: () => player.playing });
    Object.defineProperty(hook, 'time', { get: () => player.time });
  }
  return hook;
}

run(await makeView());
