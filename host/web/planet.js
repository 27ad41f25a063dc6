// The central body and the vessels' orbits. The body is a sphere to scale whose surface is
// made in its shader from noise (no texture is loaded), lit from the scene's sun; each free
// vessel's orbit is its conic, one line set for the whole fleet, recomputed only for a
// vessel whose orbit changed. Both are placed relative to the camera's target, as the
// vessels are.

import * as THREE from 'three';
import { orbitOf, conicPoints } from 'viewer/orbit.js';
import { growLineSet } from 'viewer/line_set.js';

const ORBIT_POINTS = 256;

// Surface colours by body: deep and shallow ground (or sea), high ground, the poles.
const PALETTES = {
  Earth: { low: [0.05, 0.16, 0.42], mid: [0.2, 0.42, 0.18], high: [0.55, 0.5, 0.36], pole: [0.92, 0.94, 0.97], sea: 0.52, air: [0.35, 0.6, 1.0] },
  Mars: { low: [0.42, 0.18, 0.09], mid: [0.68, 0.34, 0.17], high: [0.8, 0.55, 0.38], pole: [0.9, 0.86, 0.82], sea: 0.0, air: [0.9, 0.55, 0.35] },
  Moon: { low: [0.3, 0.3, 0.31], mid: [0.5, 0.5, 0.5], high: [0.7, 0.7, 0.69], pole: [0.7, 0.7, 0.69], sea: 0.0, air: [0, 0, 0] },
};
const OTHER = { low: [0.32, 0.27, 0.22], mid: [0.5, 0.44, 0.36], high: [0.66, 0.6, 0.52], pole: [0.8, 0.8, 0.8], sea: 0.0, air: [0, 0, 0] };

function planetMaterial(palette, sunDirection) {
  const v3 = (c) => new THREE.Vector3(...c);
  return new THREE.ShaderMaterial({
    uniforms: {
      sun: { value: sunDirection.clone().normalize() },
      low: { value: v3(palette.low) },
      mid: { value: v3(palette.mid) },
      high: { value: v3(palette.high) },
      pole: { value: v3(palette.pole) },
      sea: { value: palette.sea },
      air: { value: v3(palette.air) },
    },
    vertexShader: `
      #include <common>
      #include <logdepthbuf_pars_vertex>
      varying vec3 vSurface;
      varying vec3 vNormal;
      varying vec3 vToEye;
      void main() {
        vSurface = position;
        vNormal = normalize(mat3(modelMatrix) * normal);
        vec4 world = modelMatrix * vec4(position, 1.0);
        vToEye = cameraPosition - world.xyz;
        gl_Position = projectionMatrix * viewMatrix * world;
        #include <logdepthbuf_vertex>
      }`,
    fragmentShader: `
      #include <logdepthbuf_pars_fragment>
      uniform vec3 sun, low, mid, high, pole, air;
      uniform float sea;
      varying vec3 vSurface;
      varying vec3 vNormal;
      varying vec3 vToEye;
      float hash(vec3 p) {
        p = fract(p * 0.3183099 + 0.1);
        p *= 17.0;
        return fract(p.x * p.y * p.z * (p.x + p.y + p.z));
      }
      float noise(vec3 x) {
        vec3 i = floor(x);
        vec3 f = fract(x);
        f = f * f * (3.0 - 2.0 * f);
        return mix(mix(mix(hash(i), hash(i + vec3(1, 0, 0)), f.x), mix(hash(i + vec3(0, 1, 0)), hash(i + vec3(1, 1, 0)), f.x), f.y),
                   mix(mix(hash(i + vec3(0, 0, 1)), hash(i + vec3(1, 0, 1)), f.x), mix(hash(i + vec3(0, 1, 1)), hash(i + vec3(1, 1, 1)), f.x), f.y), f.z);
      }
      float terrain(vec3 p) {
        float sum = 0.0;
        float amplitude = 0.5;
        for (int k = 0; k < 7; k++) {
          sum += amplitude * noise(p);
          p = p * 2.03 + vec3(1.7, 9.2, 3.1);
          amplitude *= 0.5;
        }
        return sum;
      }
      void main() {
        #include <logdepthbuf_fragment>
        vec3 s = normalize(vSurface);
        float height = terrain(s * 2.5 + 4.0);
        vec3 colour;
        if (height < sea) colour = mix(low * 0.7, low, height / max(sea, 1e-3));
        else colour = mix(mid, high, smoothstep(sea, 0.85, height));
        // Ice toward the poles of the body's z axis (the host's, mirrored in the view).
        float latitude = abs(s.z);
        colour = mix(colour, pole, smoothstep(0.86, 0.93, latitude + 0.08 * (height - 0.5)));
        vec3 n = normalize(vNormal);
        float light = max(dot(n, sun), 0.0);
        vec3 eye = normalize(vToEye);
        float rim = pow(1.0 - max(dot(n, eye), 0.0), 3.0);
        vec3 lit = colour * (0.06 + 0.94 * light) + air * rim * (0.15 + 0.85 * light) * 0.6;
        gl_FragColor = vec4(lit, 1.0);
      }`,
  });
}

export class PlanetView {
  constructor(scene, sunDirection) {
    this.scene = scene;
    this.sunDirection = sunDirection;
    this.body = null;
    this.mesh = null;
    // Orbit lines: per vessel its conic's points (host frame, relative to the body's centre).
    this.conics = new Map(); // vessel id -> {key, points: Float32Array}
    this.capacity = 0;
    this.lines = null;
    this.material = new THREE.LineBasicMaterial({ vertexColors: true, transparent: true, depthWrite: false });
    this.linesDirty = true;
    this.drawnOrbits = 0;
  }

  // Shows `body` ({name, gm, radius}), or nothing when it is null.
  setBody(body) {
    if (body === this.body) return;
    this.body = body;
    if (this.mesh) {
      this.scene.remove(this.mesh);
      this.mesh.material.dispose();
    }
    this.mesh = null;
    if (!body) return;
    const geometry = new THREE.SphereGeometry(1, 256, 128);
    this.mesh = new THREE.Mesh(geometry, planetMaterial(PALETTES[body.name] ?? OTHER, this.sunDirection));
    this.mesh.scale.setScalar(body.radius);
    this.mesh.frustumCulled = false;
    this.scene.add(this.mesh);
  }

  // Places the body and the orbits for a camera target at `target` (view frame) and redraws
  // the conic of every free vessel whose orbit changed.
  update(world, target) {
    this.setBody(world.body);
    if (!this.body) {
      if (this.lines) this.lines.visible = false;
      return;
    }
    const [ox, oy, oz] = target;
    this.mesh.position.set(-ox, -oy, -oz);
    this.updateConics(world);
    this.lines.position.set(-ox, -oy, -oz);
    this.lines.visible = true;
  }

  updateConics(world) {
    const gm = this.body.gm;
    const reach = this.body.radius * 12;
    const seen = new Set();
    for (const v of world.vessels.values()) {
      const s = v.state;
      // A vessel that hangs on another rides its orbit: only free vessels draw their own.
      if (!s || (s.parent !== null && s.parent !== undefined) || !Array.isArray(s.vel)) continue;
      const orbit = orbitOf(s.pos, s.vel, gm);
      if (!orbit) continue;
      seen.add(v.id);
      // An orbit's shape and plane: unchanged while the vessel coasts, so no new points then.
      const key = [...orbit.h, ...orbit.e].map((x) => x.toPrecision(7)).join(',');
      const known = this.conics.get(v.id);
      if (known && known.key === key) continue;
      const points = known?.points ?? new Float32Array((ORBIT_POINTS + 1) * 3);
      conicPoints(orbit, s.pos, ORBIT_POINTS, reach, points);
      this.conics.set(v.id, { key, points });
      this.linesDirty = true;
    }
    for (const id of [...this.conics.keys()]) {
      if (!seen.has(id)) {
        this.conics.delete(id);
        this.linesDirty = true;
      }
    }
    if (this.focusShown !== world.focusId) {
      this.focusShown = world.focusId;
      this.linesDirty = true;
    }
    if (this.linesDirty) this.writeLines(world.focusId);
  }

  ensureCapacity(segments) {
    growLineSet(this.scene, this, segments);
  }

  // Every conic into the one line set: the focused vessel's bright, the others faint. The
  // host's frame is mirrored in z for the view.
  writeLines(focusId) {
    this.linesDirty = false;
    this.ensureCapacity(this.conics.size * ORBIT_POINTS);
    const g = this.lines.geometry;
    const pos = g.attributes.position.array;
    const col = g.attributes.color.array;
    let n = 0;
    for (const [id, { points }] of this.conics) {
      const colour = id === focusId ? [0.4, 0.9, 1.0, 0.95] : [0.95, 0.75, 0.45, 0.45];
      for (let i = 0; i < ORBIT_POINTS; i++) {
        for (let k = 0; k < 2; k++) {
          const from = (i + k) * 3;
          const j = n * 2 + k;
          pos[j * 3] = points[from];
          pos[j * 3 + 1] = points[from + 1];
          pos[j * 3 + 2] = -points[from + 2];
          col.set(colour, j * 4);
        }
        n++;
      }
    }
    g.setDrawRange(0, n * 2);
    g.attributes.position.needsUpdate = true;
    g.attributes.color.needsUpdate = true;
    this.drawnOrbits = this.conics.size;
  }
}
