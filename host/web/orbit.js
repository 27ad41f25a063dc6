// Two-body orbits about the central body, from a state the host sent: the numbers the HUD
// shows and the conic the scene draws. Vectors are [x, y, z] in the host's frame (relative to
// the body's centre, non-rotating; the reference plane x-y, its normal +z).

const dot = (a, b) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
const cross = (a, b) => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
const scale = (a, k) => [a[0] * k, a[1] * k, a[2] * k];
const norm = (a) => Math.sqrt(dot(a, a));

// The orbit of a state about a body of gravitational parameter gm [m^3/s^2], or null for a
// state at the centre or one with no angular momentum (a straight fall).
//   h, e: angular momentum and eccentricity vectors; a: semi-major axis [m], negative when
//   open; ecc: eccentricity; p: semi-latus rectum [m]; periapsis, apoapsis: distances from
//   the centre [m] (apoapsis Infinity when open); period [s] (Infinity when open);
//   inclination [deg].
export function orbitOf(pos, vel, gm) {
  const r = norm(pos);
  const h = cross(pos, vel);
  const hn = norm(h);
  if (!(r > 0) || !(gm > 0) || !(hn > 1e-9 * r * Math.max(norm(vel), 1e-9))) return null;
  const v2 = dot(vel, vel);
  // e = ((v^2 - gm/r) r - (r.v) v) / gm
  const rv = dot(pos, vel);
  const e = scale([0, 1, 2].map((k) => (v2 - gm / r) * pos[k] - rv * vel[k]), 1 / gm);
  const ecc = norm(e);
  const p = (hn * hn) / gm;
  const energy = v2 / 2 - gm / r;
  const closed = ecc < 1 && energy < 0;
  const a = energy !== 0 ? -gm / (2 * energy) : Infinity;
  return {
    h,
    e,
    a,
    ecc,
    p,
    periapsis: p / (1 + ecc),
    apoapsis: closed ? p / (1 - ecc) : Infinity,
    period: closed ? 2 * Math.PI * Math.sqrt((a * a * a) / gm) : Infinity,
    inclination: (Math.acos(Math.max(-1, Math.min(1, h[2] / hn))) * 180) / Math.PI,
  };
}

// The orbit's plane as two unit vectors: toward periapsis (or along the state for a circle)
// and 90 degrees ahead of it in the direction of motion.
function perifocalAxes(orbit, pos) {
  const w = scale(orbit.h, 1 / norm(orbit.h));
  const toPeri = orbit.ecc > 1e-9 ? scale(orbit.e, 1 / orbit.ecc) : scale(pos, 1 / norm(pos));
  return [toPeri, cross(w, toPeri)];
}

// `count` + 1 points along the conic (the first equals the last for a closed orbit), written
// into `out` as x, y, z triples in the host's frame. An open orbit runs out to `reach` [m]
// from the centre on both sides of periapsis.
export function conicPoints(orbit, pos, count, reach, out) {
  const [P, Q] = perifocalAxes(orbit, pos);
  const { ecc, p } = orbit;
  let from = -Math.PI;
  let to = Math.PI;
  if (ecc >= 1) {
    // r = p / (1 + e cos nu) reaches `reach` at this true anomaly.
    const limit = Math.acos(Math.max(-1, Math.min(1, (p / Math.max(reach, p) - 1) / ecc)));
    from = -limit;
    to = limit;
  }
  for (let i = 0; i <= count; i++) {
    const nu = from + ((to - from) * i) / count;
    const r = p / (1 + ecc * Math.cos(nu));
    const c = r * Math.cos(nu);
    const s = r * Math.sin(nu);
    for (let k = 0; k < 3; k++) out[i * 3 + k] = c * P[k] + s * Q[k];
  }
}
