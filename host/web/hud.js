// The panels over the view: the HUD, the event log, the vessel list, the help.

import { finite } from 'viewer/frames.js';
import { tankMarks } from 'viewer/world.js';
import { orbitOf } from 'viewer/orbit.js';
import { browserKeyWords, hostKeyWords, browserCode } from 'viewer/keys.js';

export const $ = (id) => document.getElementById(id);
const ATTITUDE_MODES = { 0: 'off', 1: 'rotation', 2: 'translation' };
const fmt = (x, digits) => (finite(x) ? x.toFixed(digits) : '-');
const fmtVec = (v, digits, unit) => (v ? `${v.map((x) => fmt(x, digits)).join(', ')} ${unit}` : '-');
const sub = (a, b) => [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
const dot = (a, b) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
const norm = (a) => Math.sqrt(dot(a, a));
const vec3 = (v) => (Array.isArray(v) && v.length === 3 && v.every(finite) ? v : null);

// The target of vessel `focus` among `vessels`: the chosen one while it is there, else the
// vessel the focused one last hung on, else the nearest other.
export function targetOf(focus, vessels, chosen) {
  if (!focus?.state) return null;
  if (chosen !== null && chosen !== focus.id && vessels.get(chosen)?.state) return vessels.get(chosen);
  const left = vessels.get(focus.parentId);
  if (left?.state && focus.state.parent !== left.id) return left;
  let best = null;
  for (const v of vessels.values()) {
    if (v === focus || !v.state) continue;
    const d = norm(sub(v.state.pos, focus.state.pos));
    if (!best || d < best.d) best = { v, d };
  }
  return best?.v ?? null;
}

// The HUD's orbit values of a state about `body`: altitude, periapsis and apoapsis altitudes
// [m] (apoapsis Infinity when open), period [s] (Infinity when open), inclination [deg]; all
// null without a body, and all but the altitude null for a state with no orbit.
export function orbitValues(body, pos, vel) {
  const none = { altitude: null, periapsis: null, apoapsis: null, period: null, inclination: null };
  if (!body || !pos) return none;
  const altitude = norm(pos) - body.radius;
  const orbit = vel ? orbitOf(pos, vel, body.gm) : null;
  if (!orbit) return { ...none, altitude };
  return {
    altitude,
    periapsis: orbit.periapsis - body.radius,
    apoapsis: orbit.apoapsis - body.radius,
    period: orbit.period,
    inclination: orbit.inclination,
  };
}

export class Hud {
  constructor(view) {
    this.view = view;
    this.shown = {};
    this.tankRows = null;
    this.tankKey = '';
    this.listVersion = -1;
    this.keymapShown = null;
    this.vesselKeysShown = null;
    this.chosenTarget = null; // the target the pilot picked, or null for the default
  }

  // The next target after the current one, in the vessel list's order.
  nextTarget() {
    const world = this.view.world;
    const focus = world.focused;
    const others = [...world.vessels.values()].filter((v) => v !== focus && v.state);
    if (!others.length) return;
    const at = others.findIndex((v) => v.id === this.shown.target);
    this.chosenTarget = others[(at + 1) % others.length].id;
  }

  values() {
    const world = this.view.world;
    const f = world.focused;
    const s = f?.state;
    return {
      t: world.t,
      warp: world.warp,
      paused: world.paused,
      rtf: world.rtf,
      focus: f ? f.id : null,
      focusName: f ? f.name : null,
      focusClass: f ? f.className : null,
      attitudeMode: s && Number.isInteger(s.attitudeMode) ? s.attitudeMode : null,
      mainThrottle: s && finite(s.mainThrottle) ? s.mainThrottle : null,
      pos: vec3(s?.pos),
      vel: vec3(s?.vel),
      speed: vec3(s?.vel) ? norm(s.vel) : null,
      ...this.targetValues(f),
      ...orbitValues(world.body, vec3(s?.pos), vec3(s?.vel)),
      tanks: f
        ? f.tankCapacity.map((capacity, i) => ({
            mass: finite(s?.tanks?.[i]) ? s.tanks[i] : null,
            capacity,
            marks: tankMarks(f.className, i)?.marks ?? [],
          }))
        : [],
    };
  }

  targetValues(f) {
    const target = targetOf(f, this.view.world.vessels, this.chosenTarget);
    if (!target) return { target: null, targetName: null, distance: null, closing: null };
    const rel = sub(target.state.pos, f.state.pos);
    const distance = norm(rel);
    const tv = vec3(target.state.vel);
    const fv = vec3(f.state.vel);
    // Closing speed: how fast the distance shrinks, positive while they approach.
    const closing = tv && fv && distance > 0 ? -dot(rel, sub(tv, fv)) / distance : null;
    return { target: target.id, targetName: target.name, distance, closing };
  }

  update() {
    const world = this.view.world;
    const h = this.values();
    this.shown = h;
    $('hud-t').textContent = h.t === null ? '-' : `${fmt(h.t, 2)} s`;
    const player = this.view.player;
    if (player) {
      $('hud-warp-label').textContent = 'playback';
      $('hud-warp').textContent = `${player.speed}\u00d7${player.playing ? '' : ' (paused)'}`;
    } else {
      $('hud-warp').textContent = h.warp === null ? '-' : `${h.warp}\u00d7${h.paused ? ' (paused)' : ''}`;
    }
    $('hud-rtf').textContent = fmt(h.rtf, 2);
    $('hud-focus').textContent = h.focusName ?? '-';
    $('hud-class').textContent = h.focusClass === null ? '' : `(class ${h.focusClass})`;
    $('hud-pos').textContent = fmtVec(h.pos, 1, 'm');
    $('hud-vel').textContent = fmtVec(h.vel, 2, 'm/s');
    $('hud-speed').textContent = h.speed === null ? '-' : `${fmt(h.speed, 2)} m/s`;
    $('hud-target').textContent = h.targetName ?? 'none';
    $('hud-distance').textContent = h.distance === null ? '-' : `${fmt(h.distance, 1)} m`;
    $('hud-closing').textContent = h.closing === null ? '-' : `${fmt(h.closing, 2)} m/s`;
    $('hud-attitude').textContent =
      h.attitudeMode === null ? '-' : `${h.attitudeMode} ${ATTITUDE_MODES[h.attitudeMode] ?? ''}`.trim();
    $('hud-throttle').textContent = h.mainThrottle === null ? '-' : `${Math.round(h.mainThrottle * 100)} %`;
    this.showOrbit(h, world.body);
    this.updateTanks(h);
    $('log').textContent = world.log.slice(-8).join('\n');
    $('status').textContent = this.statusText();
    $('pause-button').textContent = world.paused ? 'resume' : 'pause';
    if (this.listVersion !== world.sceneVersion) this.fillVesselList();
    if ($('vessel-list').value !== String(h.focus)) $('vessel-list').value = String(h.focus);
    if (this.keymapShown !== world.keymap) this.showKeymap(world.keymap);
    const focus = world.focused;
    if (this.vesselKeysShown !== (focus?.keys ?? null)) this.showVesselKeys(focus);
    this.keepLogClear();
  }

  // The focused vessel's orbit, in a world with a body: altitudes above its radius.
  showOrbit(h, body) {
    $('hud-orbit').hidden = !body;
    if (!body) return;
    const km = (m) => (m === null ? '-' : Number.isFinite(m) ? `${fmt(m / 1000, 1)} km` : 'none (open orbit)');
    $('hud-altitude').textContent = km(h.altitude);
    $('hud-periapsis').textContent = km(h.periapsis);
    $('hud-apoapsis').textContent = km(h.apoapsis);
    $('hud-period').textContent =
      h.period === null ? '-' : Number.isFinite(h.period) ? `${fmt(h.period / 60, 2)} min` : 'none (open orbit)';
    $('hud-inclination').textContent = h.inclination === null ? '-' : `${fmt(h.inclination, 2)}\u00b0`;
  }

  updateTanks(h) {
    const key = `${h.focus}:${h.tanks.length}`;
    const box = $('hud-tanks');
    if (key !== this.tankKey) {
      this.tankKey = key;
      box.replaceChildren();
      this.tankRows = h.tanks.map((tank, i) => {
        const row = document.createElement('div');
        row.className = 'tank';
        const text = document.createElement('div');
        const bar = document.createElement('div');
        bar.className = 'bar';
        const fill = document.createElement('div');
        fill.className = 'fill';
        bar.append(fill);
        for (const mark of tank.marks) {
          const tick = document.createElement('div');
          tick.className = 'mark';
          tick.style.left = `${(100 * mark) / (tank.capacity || 1)}%`;
          const label = document.createElement('span');
          label.textContent = String(mark);
          tick.append(label);
          bar.append(tick);
        }
        if (tank.marks.length) row.classList.add('marked');
        row.append(text, bar);
        box.append(row);
        const label = tankMarks(h.focusClass, i)?.label;
        return { text, fill, name: label ? `tank ${i} (${label})` : `tank ${i}` };
      });
    }
    h.tanks.forEach((tank, i) => {
      const row = this.tankRows[i];
      const share = tank.capacity > 0 && tank.mass !== null ? Math.min(1, tank.mass / tank.capacity) : 0;
      const percent = tank.capacity > 0 && tank.mass !== null ? ` (${Math.round(100 * share)} %)` : '';
      row.text.textContent = `${row.name}: ${fmt(tank.mass, 2)} / ${fmt(tank.capacity, 0)} kg${percent}`;
      row.fill.style.width = `${100 * share}%`;
    });
  }

  statusText() {
    const { world, source } = this.view;
    const parts = [];
    if (world.live && source.closed) parts.push('connection to the host closed');
    if (world.dropped) parts.push(`the host dropped ${world.dropped} malformed messages`);
    return parts.join('; ');
  }

  fillVesselList() {
    const world = this.view.world;
    this.listVersion = world.sceneVersion;
    const filter = $('vessel-filter').value.trim().toLowerCase();
    const options = [];
    for (const v of world.vessels.values()) {
      const label = `${v.name} (${v.className})`;
      if (filter && !label.toLowerCase().includes(filter)) continue;
      const o = document.createElement('option');
      o.value = String(v.id);
      o.textContent = label;
      options.push(o);
      if (options.length >= 500) break;
    }
    $('vessel-list').replaceChildren(...options);
  }

  showKeymap(keymap) {
    this.keymapShown = keymap;
    fillKeyTable(document.querySelector('#help-keys tbody'), keymap.map((k) => [browserKeyWords(k.keys), k.action]));
  }

  // The focused vessel's own keys: in the help, and as the buttons under the view, each of
  // which sends its key with its modifiers held.
  showVesselKeys(focus) {
    const keys = focus?.keys ?? [];
    this.vesselKeysShown = focus?.keys ?? null;
    const words = (k) => hostKeyWords(k.code, k.mods);
    fillKeyTable(document.querySelector('#help-vessel-keys tbody'), keys.map((k) => [words(k), k.does]));
    $('help-vessel-title').textContent = focus ? `Keys of ${focus.name} (class ${focus.className})` : 'The focused vessel\'s keys';
    $('help-vessel-keys').hidden = keys.length === 0;
    const none = $('help-no-table');
    none.hidden = keys.length > 0;
    none.textContent = focus ? `${focus.name} (class ${focus.className}) has no key table: it names no keys of its own.` : '';
    const buttons = [];
    for (const k of keys) {
      const code = browserCode(k.code);
      const mods = k.mods.map(browserCode);
      if (code === null || mods.includes(null)) continue; // a key the page cannot send
      const b = document.createElement('button');
      b.dataset.key = code;
      if (mods.length) b.dataset.with = mods.join(' ');
      b.textContent = words(k);
      b.title = k.does;
      buttons.push(b);
    }
    $('vessel-keys').replaceChildren(...buttons);
  }

  // The event log sits low on the left; when the focused vessel would be behind it, it moves to
  // the right.
  keepLogClear() {
    const panel = $('log-panel');
    const at = this.view.scene.vesselScreenPoint(this.view.world.focusId);
    if (!at) return;
    const r = panel.getBoundingClientRect();
    const margin = 24;
    const covers = (rect) => at[0] > rect.left - margin && at[0] < rect.right + margin && at[1] > rect.top - margin && at[1] < rect.bottom + margin;
    const now = performance.now();
    if (!covers(r) || now - (this.logMovedAt ?? -1e9) < 1000) return; // no flicker when both sides cover it
    this.logMovedAt = now;
    panel.classList.toggle('aside');
  }

  showLogFolded(folded) {
    $('log-panel').classList.toggle('folded', folded);
    $('log-fold').innerHTML = folded ? 'event log &#9652;' : 'event log &#9662;';
  }

  showFollow() {
    $('cam-follow').classList.toggle('on', this.view.scene.orbit.follow);
  }

  toggleHelp(show) {
    const help = $('help');
    help.hidden = show === undefined ? !help.hidden : !show;
    this.view.prefs.save({ help: !help.hidden });
  }
}

function fillKeyTable(body, rows) {
  body.replaceChildren(
    ...rows.map(([keys, action]) => {
      const tr = document.createElement('tr');
      const k = document.createElement('td');
      k.textContent = keys;
      const a = document.createElement('td');
      a.textContent = String(action ?? '');
      tr.append(k, a);
      return tr;
    }),
  );
}
