// Exhausts: what each thruster's flame or plume is, and how it is drawn in a frame.

import * as THREE from 'three';
import { viewVector, finite, isVec3 } from 'viewer/frames.js';

const TEXTURE_COLOURS = [
  [/red/i, 0xff2a2a],
  [/green/i, 0x2aff4a],
  [/white/i, 0xffffff],
];
const DEFAULT_EXHAUST_COLOUR = 0xffb347; // the host's default exhaust texture: a flame
const PLUME_COLOUR = 0x9cc8ff;

function exhaustColour(texture) {
  if (typeof texture === 'string') {
    for (const [pattern, colour] of TEXTURE_COLOURS) if (pattern.test(texture)) return colour;
  }
  return DEFAULT_EXHAUST_COLOUR;
}

// Plume sizes, in units of the vessel's size, of a thruster with no exhaust of its own: the
// engines' long plumes, the attitude thrusters' short puffs.
const PLUME_SCALE = {
  THGROUP_MAIN: { length: 2, width: 0.11 },
  THGROUP_RETRO: { length: 2, width: 0.11 },
  THGROUP_HOVER: { length: 0.6, width: 0.1 },
  attitude: { length: 0.12, width: 0.03 },
};

// Thruster index -> the type of the first group it is in.
function thrusterGroups(def) {
  const groups = new Map();
  for (const g of Array.isArray(def.groups) ? def.groups : []) {
    if (typeof g?.type !== 'string' || !Array.isArray(g.thrusters)) continue;
    for (const t of g.thrusters) if (Number.isInteger(t) && !groups.has(t)) groups.set(t, g.type);
  }
  return groups;
}

// The exhausts of one vessel definition, in the view's frame: every exhaust it defined, and a
// plume for every thruster with no exhaust of its own (the carrier's engines and attitude
// thrusters, the dome's push engine), from the thruster's position against its thrust.
export function defineExhausts(def, size) {
  const out = [];
  const withExhaust = new Set();
  for (const e of Array.isArray(def.exhausts) ? def.exhausts : []) {
    if (!e || !Number.isInteger(e.thruster) || !isVec3(e.pos) || !isVec3(e.dir)) continue;
    withExhaust.add(e.thruster);
    out.push({
      thruster: e.thruster,
      pos: viewVector(e.pos),
      dir: viewVector(e.dir).normalize(),
      length: finite(e.length) ? e.length : 1,
      width: finite(e.width) ? e.width : 1,
      texture: typeof e.texture === 'string' ? e.texture : null,
      colour: new THREE.Color(exhaustColour(e.texture)),
      plume: false,
      lit: false,
      at: new THREE.Vector3(),
      tip: new THREE.Vector3(),
    });
  }
  const geometry = Array.isArray(def.thrusterDefs) ? def.thrusterDefs : [];
  const groups = thrusterGroups(def);
  const count = Math.max(geometry.length, Number.isInteger(def.thrusters) ? def.thrusters : 0);
  for (let t = 0; t < count; t++) {
    if (withExhaust.has(t)) continue;
    const known = geometry[t] && isVec3(geometry[t].pos) && isVec3(geometry[t].dir) && geometry[t].dir.some((x) => x !== 0);
    const group = groups.get(t);
    if (!known && group !== 'THGROUP_MAIN') continue;
    const scale = PLUME_SCALE[group] ?? PLUME_SCALE.attitude;
    out.push({
      thruster: t,
      pos: known ? viewVector(geometry[t].pos) : new THREE.Vector3(),
      // The gas leaves against the thrust; null: against the motion gained since release.
      dir: known ? viewVector(geometry[t].dir).normalize().negate() : null,
      length: size * scale.length,
      width: size * scale.width,
      texture: null,
      colour: new THREE.Color(PLUME_COLOUR),
      plume: true,
      lit: false,
      at: new THREE.Vector3(),
      tip: new THREE.Vector3(),
    });
  }
  return out;
}

// The instanced cone every lit exhaust is drawn with: its mouth, one unit wide, at the origin
// (the nozzle), its tip one unit along +y, which each instance turns onto the exhaust's
// direction: the flame runs from the nozzle the way the gas leaves.
export function exhaustConeGeometry() {
  return new THREE.ConeGeometry(0.5, 1, 14, 1, true).translate(0, 0.5, 0);
}

const tmp = {
  d: new THREE.Vector3(),
  c: new THREE.Color(),
  m: new THREE.Matrix4(),
  s: new THREE.Vector3(),
  rot: new THREE.Quaternion(),
  up: new THREE.Vector3(0, 1, 0),
};

// Draws the lit exhausts of vessel `v`, whose body is placed by `body` (matrix) and turned by
// `turn` (quaternion), into the cone and glow layers; marks each exhaust lit or not.
export function drawExhausts(v, body, turn, layers) {
  for (const e of v.exhausts) {
    const level = v.level(e.thruster);
    e.lit = level > 0 && exhaustDirection(v, e, turn, tmp.d);
    if (!e.lit) continue;
    e.at.copy(e.pos).applyMatrix4(body);
    tmp.c.copy(e.colour).multiplyScalar(0.3 + 0.7 * level);
    tmp.rot.setFromUnitVectors(tmp.up, tmp.d);
    const w = e.width * (0.4 + 0.6 * level);
    const length = e.length * (0.25 + 0.75 * level);
    e.tip.copy(tmp.d).multiplyScalar(length).add(e.at);
    tmp.m.compose(e.at, tmp.rot, tmp.s.set(w, length, w));
    layers.cone.push(tmp.m, tmp.c);
    if (!e.plume) layers.glow.push(e.at, tmp.c, e.width * (0.3 + 0.7 * level), 6 + 10 * level);
  }
}

// Global direction of an exhaust (the way the gas leaves) into `out`; false when it has none.
// A main-engine plume whose thruster geometry the host did not send points against the motion
// gained since release.
function exhaustDirection(v, e, turn, out) {
  if (e.dir) {
    out.copy(e.dir).applyQuaternion(turn).normalize();
    return true;
  }
  const vel = v.state.vel;
  const ref = v.releaseVel ?? [0, 0, 0];
  if (!isVec3(vel) || !isVec3(ref)) return false;
  out.set(vel[0] - ref[0], vel[1] - ref[1], -(vel[2] - ref[2]));
  if (out.lengthSq() <= 1e-12) return false;
  out.normalize().negate();
  return true;
}
