// The host's frames and the view's, and the checks every value from the host goes through.

import * as THREE from 'three';

// The host's frames are left-handed (+x right, +y up, +z forward); three.js is right-handed.
// Mirroring z keeps every light on the side of the hull where the vessel put it.
export function viewVector(v) {
  return new THREE.Vector3(v[0], v[1], -v[2]);
}

export function setViewQuaternion(out, q) {
  // The mirror image of a rotation about axis a by angle θ is a rotation about the mirrored
  // axis by -θ: (w, x, y, z) becomes (w, -x, -y, z).
  return out.set(-q[1], -q[2], q[3], q[0]);
}

export const finite = (x) => typeof x === 'number' && Number.isFinite(x);
export const isVec3 = (v) => Array.isArray(v) && v.length === 3 && v.every(finite);

