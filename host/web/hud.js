// The panels over the view: the HUD, the event log, the vessel list, the help.

import { finite } from 'viewer/frames.js';
import { tankMarks } from 'viewer/world.js';

export const $ = (id) => document.getElementById(id);
const ATTITUDE_MODES = { 0: 'off', 1: 'rotation', 2: 'translation' };
const fmt = (x, digits) => (finite(x) ? x.toFixed(digits) : '-');

export class Hud {
  constructor(view) {
    this.view = view;
    this.shown = {};
    this.tankRows = null;
    this.tankKey = '';
    this.listVersion = -1;
    this.keymapShown = null;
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
      tanks: f
        ? f.tankCapacity.map((capacity, i) => ({
            mass: finite(s?.tanks?.[i]) ? s.tanks[i] : null,
            capacity,
            marks: tankMarks(f.className, i)?.marks ?? [],
          }))
        : [],
    };
  }

  update() {
    const world = this.view.world;
    const h = this.values();
    this.shown = h;
    $('hud-t').textContent = h.t === null ? '-' : `${fmt(h.t, 2)} s`;
    $('hud-warp').textContent = h.warp === null ? '-' : `${h.warp}\u00d7${h.paused ? ' (paused)' : ''}`;
    $('hud-rtf').textContent = fmt(h.rtf, 2);
    $('hud-focus').textContent = h.focusName ?? '-';
    $('hud-class').textContent = h.focusClass ?? '';
    $('hud-attitude').textContent =
      h.attitudeMode === null ? '-' : `${h.attitudeMode} ${ATTITUDE_MODES[h.attitudeMode] ?? ''}`.trim();
    $('hud-throttle').textContent = h.mainThrottle === null ? '-' : `${Math.round(h.mainThrottle * 100)} %`;
    this.updateTanks(h);
    $('log').textContent = world.log.slice(-8).join('\n');
    $('status').textContent = this.statusText();
    $('pause-button').textContent = world.paused ? 'resume' : 'pause';
    if (this.listVersion !== world.sceneVersion) this.fillVesselList();
    if ($('vessel-list').value !== String(h.focus)) $('vessel-list').value = String(h.focus);
    if (this.keymapShown !== world.keymap) this.showKeymap(world.keymap);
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
      row.text.textContent = `${row.name}: ${fmt(tank.mass, 2)} / ${fmt(tank.capacity, 0)} kg`;
      const share = tank.capacity > 0 && tank.mass !== null ? Math.min(1, tank.mass / tank.capacity) : 0;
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
    const body = document.querySelector('#help-keys tbody');
    body.replaceChildren(
      ...keymap.map((k) => {
        const tr = document.createElement('tr');
        const keys = document.createElement('td');
        keys.textContent = k.keys;
        const action = document.createElement('td');
        action.textContent = String(k.action ?? '');
        tr.append(keys, action);
        return tr;
      }),
    );
  }

  showFollow() {
    $('cam-follow').classList.toggle('on', this.view.scene.orbit.follow);
  }

  toggleHelp(show) {
    const help = $('help');
    help.hidden = show === undefined ? !help.hidden : !show;
  }
}
