// What the page knows: every vessel as the host defined it and last placed it, the simulated
// time, the focus, the event log. The host's messages change it (handle), nothing else does.

import * as THREE from 'three';
import { defineExhausts } from 'viewer/exhausts.js';
import { viewVector, finite, isVec3 } from 'viewer/frames.js';

// Per class, tank marks the HUD draws against a tank's mass: the dome's countdown stages.
const TANK_MARKS = [[/^TSDome/, { 0: { label: 'countdown', marks: [8, 7, 6, 5] } }]];

export function tankMarks(className, index) {
  for (const [pattern, tanks] of TANK_MARKS) {
    if (pattern.test(className) && tanks[index]) return tanks[index];
  }
  return null;
}

export const TRAIL_SECONDS = 4;
const TRAIL_SAMPLES = 160;

export class Vessel {
  constructor(def) {
    this.id = def.id;
    this.state = null;
    this.everAttached = false;
    this.releaseVel = null;
    this.parentId = null; // the vessel it hangs on, or last hung on
    this.trail = [];
    this.define(def);
  }

  define(def) {
    this.def = def;
    this.name = String(def.name ?? def.id);
    this.className = String(def.className ?? '');
    this.size = finite(def.size) && def.size > 0 ? def.size : 1;
    this.attachments = (Array.isArray(def.attachments) ? def.attachments : [])
      .filter((a) => a && isVec3(a.pos) && isVec3(a.dir))
      .map((a) => ({ pos: viewVector(a.pos), dir: viewVector(a.dir).normalize(), toParent: !!a.toParent, id: a.id }));
    this.mount = this.attachments.find((a) => a.toParent) ?? null;
    this.shape = this.mount ? 'cap' : 'hull';
    this.shapeMatrix = shapeMatrix(this);
    this.exhausts = defineExhausts(def, this.size);
    this.tankCapacity = (Array.isArray(def.tanks) ? def.tanks : []).map((t) => (finite(t?.capacity) ? t.capacity : 0));
    // The class's key table; a host that sends none, or a class that ships none, gives [].
    this.keys = (Array.isArray(def.keys) ? def.keys : [])
      .filter((k) => k && Number.isInteger(k.code) && (k.mods === undefined || (Array.isArray(k.mods) && k.mods.every(Number.isInteger))))
      .map((k) => ({ key: String(k.key ?? ''), does: String(k.does ?? ''), code: k.code, mods: k.mods ?? [] }));
  }

  apply(s) {
    const prev = this.state;
    const attached = s.parent !== null && s.parent !== undefined;
    if (attached) {
      this.parentId = s.parent;
      this.everAttached = true;
      this.releaseVel = null;
      this.trail.length = 0;
    } else if (this.everAttached && this.releaseVel === null) {
      this.releaseVel = prev?.vel ?? s.vel;
    }
    this.state = s;
  }

  level(thruster) {
    const levels = this.state?.levels;
    const v = Array.isArray(levels) ? levels[thruster] : 0;
    return finite(v) ? Math.min(Math.max(v, 0), 1) : 0;
  }

  get leaving() {
    return this.everAttached && this.state && (this.state.parent === null || this.state.parent === undefined);
  }
}

// A vessel with a child-side attachment point is drawn as a cap that sits on that point (a
// dome on its mount); any other as a long hull along its z axis (the carrier).
function shapeMatrix(v) {
  const m = new THREE.Matrix4();
  if (v.shape === 'hull') return m.makeScale(v.size, v.size, v.size);
  const up = v.mount.dir.clone().negate();
  const rot = new THREE.Quaternion().setFromUnitVectors(new THREE.Vector3(0, 1, 0), up);
  const r = v.size * 0.5;
  return m.compose(v.mount.pos.clone(), rot, new THREE.Vector3(r, r, r));
}

export class World {
  constructor(live) {
    this.live = live;
    this.vessels = new Map();
    this.localFocus = null;
    this.dropped = 0;
    this.keymap = [];
    this.frameLength = 0.02;
    this.body = null; // the central body {name, gm, radius}, or null in free space
    this.sceneVersion = 0;
    this.frameMessages = 0; // frame messages taken so far, for the test hook
    this.reset();
  }

  reset() {
    this.vessels.clear();
    this.t = this.frame = this.warp = this.rtf = this.hostFocus = null;
    this.paused = false;
    this.log = [];
    this.removed = []; // {id, name, t}: the vessels the host deleted, with the time they went
    this.sceneVersion++;
  }

  get focusId() {
    if (this.localFocus !== null && this.vessels.has(this.localFocus)) return this.localFocus;
    if (this.hostFocus !== null && this.vessels.has(this.hostFocus)) return this.hostFocus;
    const first = this.vessels.keys().next();
    return first.done ? null : first.value;
  }

  get focused() {
    const id = this.focusId;
    return id === null ? null : this.vessels.get(id);
  }

  // One host message, as the page received it; anything malformed changes nothing.
  handle(message) {
    if (!message || typeof message !== 'object' || typeof message.type !== 'string') return;
    const handler = Object.hasOwn(HANDLERS, message.type) ? HANDLERS[message.type] : null;
    if (handler) handler(this, message);
  }
}

const HANDLERS = {
  hello(world, m) {
    if (finite(m.frameLength)) world.frameLength = m.frameLength;
    const b = m.body;
    world.body = b && finite(b.gm) && b.gm > 0 && finite(b.radius) && b.radius > 0
      ? { name: String(b.name ?? ''), gm: b.gm, radius: b.radius }
      : null;
    world.keymap = Array.isArray(m.keymap) ? m.keymap.filter((k) => k && typeof k.keys === 'string') : [];
  },
  // The whole scene, or ("added": true) only the vessels that appeared: the others stay.
  scene(world, m) {
    if (!Array.isArray(m.vessels)) return;
    const seen = new Set();
    for (const def of m.vessels) {
      if (!def || !Number.isInteger(def.id)) continue;
      seen.add(def.id);
      const known = world.vessels.get(def.id);
      if (known) known.define(def);
      else world.vessels.set(def.id, new Vessel(def));
    }
    if (m.added !== true) for (const id of [...world.vessels.keys()]) if (!seen.has(id)) world.vessels.delete(id);
    world.sceneVersion++;
  },
  frame(world, m) {
    if (!finite(m.t)) return;
    world.frameMessages++;
    world.t = m.t;
    world.frame = Number.isInteger(m.frame) ? m.frame : world.frame;
    world.warp = finite(m.warp) ? m.warp : world.warp;
    world.paused = !!m.paused;
    world.rtf = finite(m.rtf) ? m.rtf : world.rtf;
    if (Number.isInteger(m.focus)) world.hostFocus = m.focus;
    for (const s of Array.isArray(m.vessels) ? m.vessels : []) {
      const v = s && world.vessels.get(s.id);
      if (!v || !isVec3(s.pos) || !Array.isArray(s.rot) || s.rot.length !== 4 || !s.rot.every(finite)) continue;
      v.apply(s);
      if (v.leaving) addTrailSample(v, m.t, s.pos);
    }
  },
  removed(world, m) {
    const v = world.vessels.get(m.id);
    if (!v) return;
    world.vessels.delete(m.id);
    world.removed.push({ id: v.id, name: v.name, t: world.t });
    world.sceneVersion++;
  },
  log(world, m) {
    for (const line of Array.isArray(m.lines) ? m.lines : []) {
      if (typeof line === 'string') world.log.push(line);
    }
    if (world.log.length > 2000) world.log.splice(0, world.log.length - 2000);
  },
  dropped(world, m) {
    if (Number.isInteger(m.count)) world.dropped = m.count;
  },
};

function addTrailSample(v, t, pos) {
  const trail = v.trail;
  trail.push({ t, pos: [pos[0], pos[1], -pos[2]] });
  while (trail.length > TRAIL_SAMPLES || (trail.length && trail[0].t < t - TRAIL_SECONDS)) trail.shift();
}
