// Drawing. Every layer is one draw call for the whole fleet: instanced bodies and exhaust
// cones, and one point cloud each for exhaust glows and attachment points, one line set for
// trails. Positions are taken relative to the camera's target so that large global
// coordinates keep their precision on the GPU. The camera orbits that target, which follows
// the focused vessel unless the pilot turned that off.

import * as THREE from 'three';
import { setViewQuaternion } from 'viewer/frames.js';
import { TRAIL_SECONDS } from 'viewer/world.js';
import { drawExhausts, exhaustConeGeometry } from 'viewer/exhausts.js';
import { PlanetView } from 'viewer/planet.js';
import { growLineSet } from 'viewer/line_set.js';

function hullGeometry(segments) {
  // Profile of a long hull, radius against z in units of the vessel's size: a broad stern
  // section, a slim body that carries the mounts, a tapering bow.
  const profile = [
    [0, -0.92], [0.125, -0.92], [0.13, -0.86], [0.13, -0.72], [0.058, -0.45], [0.058, 0.74],
    [0.045, 0.88], [0.025, 0.94], [0, 0.955],
  ].map(([r, z]) => new THREE.Vector2(r, z));
  const g = new THREE.LatheGeometry(profile, segments);
  g.rotateX(-Math.PI / 2); // lathe axis +y onto the bow, which is -z in the mirrored frame
  return g;
}

class InstancedLayer {
  constructor(scene, geometry, material) {
    this.scene = scene;
    this.geometry = geometry;
    this.material = material;
    this.capacity = 0;
    this.mesh = null;
    this.ensure(64);
  }

  ensure(n) {
    if (n <= this.capacity) return;
    let capacity = Math.max(64, this.capacity);
    while (capacity < n) capacity *= 2;
    if (this.mesh) {
      this.scene.remove(this.mesh);
      this.mesh.dispose();
    }
    this.mesh = new THREE.InstancedMesh(this.geometry, this.material, capacity);
    this.mesh.instanceMatrix.setUsage(THREE.DynamicDrawUsage);
    this.mesh.setColorAt(0, new THREE.Color(1, 1, 1));
    this.mesh.instanceColor.setUsage(THREE.DynamicDrawUsage);
    this.mesh.frustumCulled = false;
    this.mesh.count = 0;
    this.capacity = capacity;
    this.scene.add(this.mesh);
  }

  begin() {
    this.used = 0;
  }

  push(matrix, colour) {
    this.ensure(this.used + 1);
    this.mesh.setMatrixAt(this.used, matrix);
    this.mesh.setColorAt(this.used, colour);
    return this.used++;
  }

  end() {
    this.mesh.count = this.used;
    this.mesh.instanceMatrix.needsUpdate = true;
    this.mesh.instanceColor.needsUpdate = true;
  }
}

class PointLayer {
  constructor(scene, material) {
    this.scene = scene;
    this.material = material;
    this.capacity = 0;
    this.points = null;
    this.ensure(256);
  }

  ensure(n) {
    if (n <= this.capacity) return;
    let capacity = Math.max(256, this.capacity);
    while (capacity < n) capacity *= 2;
    const g = new THREE.BufferGeometry();
    g.setAttribute('position', new THREE.BufferAttribute(new Float32Array(capacity * 3), 3).setUsage(THREE.DynamicDrawUsage));
    g.setAttribute('colour', new THREE.BufferAttribute(new Float32Array(capacity * 3), 3).setUsage(THREE.DynamicDrawUsage));
    g.setAttribute('size', new THREE.BufferAttribute(new Float32Array(capacity * 2), 2).setUsage(THREE.DynamicDrawUsage));
    if (this.points) {
      const old = this.points.geometry;
      for (const name of ['position', 'colour', 'size']) g.attributes[name].array.set(old.attributes[name].array);
      this.scene.remove(this.points);
      old.dispose();
    }
    this.points = new THREE.Points(g, this.material);
    this.points.frustumCulled = false;
    this.capacity = capacity;
    this.scene.add(this.points);
  }

  begin() {
    this.used = 0;
  }

  // worldSize in metres, minPixels the smallest size it is drawn at.
  push(p, colour, worldSize, minPixels) {
    this.ensure(this.used + 1);
    const a = this.points.geometry.attributes;
    const i = this.used++;
    const pos = a.position.array;
    const col = a.colour.array;
    pos[i * 3] = p.x;
    pos[i * 3 + 1] = p.y;
    pos[i * 3 + 2] = p.z;
    col[i * 3] = colour.r;
    col[i * 3 + 1] = colour.g;
    col[i * 3 + 2] = colour.b;
    a.size.array[i * 2] = worldSize;
    a.size.array[i * 2 + 1] = minPixels;
  }

  end() {
    const g = this.points.geometry;
    g.setDrawRange(0, this.used);
    for (const name of ['position', 'colour', 'size']) g.attributes[name].needsUpdate = true;
  }
}

function glowMaterial(soft) {
  return new THREE.ShaderMaterial({
    uniforms: { pixelsPerRadian: { value: 500 } },
    vertexShader: `
      #include <common>
      #include <logdepthbuf_pars_vertex>
      attribute vec3 colour;
      attribute vec2 size;
      uniform float pixelsPerRadian;
      varying vec3 vColour;
      void main() {
        vec4 mv = modelViewMatrix * vec4(position, 1.0);
        gl_Position = projectionMatrix * mv;
        gl_PointSize = clamp(max(size.x * pixelsPerRadian / max(-mv.z, 1e-3), size.y), 0.0, 512.0);
        vColour = colour;
        #include <logdepthbuf_vertex>
      }`,
    fragmentShader: `
      #include <logdepthbuf_pars_fragment>
      varying vec3 vColour;
      void main() {
        #include <logdepthbuf_fragment>
        float r = length(gl_PointCoord - vec2(0.5)) * 2.0;
        if (r > 1.0) discard;
        float core = ${soft ? '1.0 - smoothstep(0.35, 1.0, r)' : '1.0'};
        gl_FragColor = vec4(vColour * core, core);
      }`,
    transparent: true,
    depthWrite: false,
    blending: soft ? THREE.AdditiveBlending : THREE.NormalBlending,
  });
}

// Levels of detail: a body smaller on screen than so many pixels gets the coarser shape.
const DETAIL = {
  hull: [[30, 'hull'], [6, 'hullFar'], [0, 'hullTiny']],
  cap: [[30, 'cap'], [6, 'capFar'], [0, 'capTiny']],
};

function makeLayers(scene) {
  const hullMaterial = new THREE.MeshLambertMaterial({ color: 0x9aa3b0 });
  const capMaterial = new THREE.MeshLambertMaterial({ color: 0xc9b47f, side: THREE.DoubleSide });
  const cap = (w, h) => new THREE.SphereGeometry(1, w, h, 0, Math.PI * 2, 0, Math.PI / 2);
  return {
    // Bodies in three levels of detail.
    hull: new InstancedLayer(scene, hullGeometry(28), hullMaterial),
    hullFar: new InstancedLayer(scene, hullGeometry(8), hullMaterial),
    hullTiny: new InstancedLayer(scene, hullGeometry(4), hullMaterial),
    cap: new InstancedLayer(scene, cap(24, 10), capMaterial),
    capFar: new InstancedLayer(scene, cap(10, 3), capMaterial),
    capTiny: new InstancedLayer(scene, cap(5, 1), capMaterial),
    cone: new InstancedLayer(
      scene,
      exhaustConeGeometry(),
      new THREE.MeshBasicMaterial({ transparent: true, opacity: 0.55, blending: THREE.AdditiveBlending, depthWrite: false, side: THREE.DoubleSide }),
    ),
    glow: new PointLayer(scene, glowMaterial(true)),
    mounts: new PointLayer(scene, glowMaterial(false)),
  };
}

const COLOURS = {
  white: new THREE.Color(1, 1, 1),
  focus: new THREE.Color(0.75, 0.88, 1.25),
  parentMount: new THREE.Color(0.3, 0.85, 1),
  childMount: new THREE.Color(1, 0.85, 0.3),
};

export function vesselViewPosition(v) {
  const p = v.state.pos;
  return [p[0], p[1], -p[2]];
}

export class SceneView {
  constructor(view, canvas) {
    this.view = view;
    this.canvas = canvas;
    // A logarithmic depth buffer keeps depth exact from the hull's few metres out to a whole
    // orbit about a planet.
    this.renderer = new THREE.WebGLRenderer({ canvas, antialias: true, preserveDrawingBuffer: true, logarithmicDepthBuffer: true });
    this.renderer.setPixelRatio(Math.min(window.devicePixelRatio || 1, 2));
    this.renderer.setClearColor(0x05070c);
    this.scene = new THREE.Scene();
    this.camera = new THREE.PerspectiveCamera(50, 1, 1, 1e6);
    this.scene.add(new THREE.AmbientLight(0xffffff, 0.55));
    const sun = new THREE.DirectionalLight(0xffffff, 1.6);
    sun.position.set(0.6, 1, 0.45);
    this.scene.add(sun);
    this.planet = new PlanetView(this.scene, sun.position);
    this.layers = makeLayers(this.scene);
    this.trails = { capacity: 0, lines: null, material: new THREE.LineBasicMaterial({ vertexColors: true, transparent: true, depthWrite: false }) };
    this.ensureTrailCapacity(1024);
    // Where the camera is: it orbits `target` (view-frame global position, doubles).
    this.orbit = { follow: true, target: [0, 0, 0], azimuth: 2.2, elevation: 0.38, distance: 2000, followedId: null };
    // What the last drawn frame showed, for the test hook: per vessel, whether its body was
    // drawn (v.drawnIn === drawCount) and, per exhaust, whether it was lit and where (e.lit, e.at).
    this.drawCount = 0;
    this.pixelsPerRadian = 500; // CSS pixels per radian at the centre of the view
    this.tmp = { m: new THREE.Matrix4(), body: new THREE.Matrix4(), q: new THREE.Quaternion(), p: new THREE.Vector3(), s: new THREE.Vector3(), a: new THREE.Vector3() };
    window.addEventListener('resize', () => this.resize());
    this.resize();
  }

  defaultDistance(v) {
    return v ? v.size * (v.shape === 'hull' ? 2.1 : 8) : 2000;
  }

  resetOrbit() {
    Object.assign(this.orbit, { follow: true, azimuth: 2.2, elevation: 0.38, distance: this.defaultDistance(this.view.world.focused) });
  }

  render() {
    this.placeCamera();
    this.planet.update(this.view.world, this.orbit.target);
    this.drawVessels();
    this.renderer.render(this.scene, this.camera);
  }

  placeCamera() {
    const o = this.orbit;
    const f = this.view.world.focused;
    if (f && f.id !== o.followedId) {
      o.followedId = f.id;
      o.distance = this.defaultDistance(f);
    }
    if (o.follow && f?.state) o.target = vesselViewPosition(f);
    const ce = Math.cos(o.elevation);
    const d = o.distance;
    const camera = this.camera;
    camera.position.set(d * ce * Math.sin(o.azimuth), d * Math.sin(o.elevation), d * ce * Math.cos(o.azimuth));
    camera.lookAt(0, 0, 0);
    camera.near = Math.max(0.05, d * 0.002);
    camera.far = d * 400 + 1e5;
    const body = this.view.world.body;
    if (body) {
      // Out to the far side of the body.
      const [tx, ty, tz] = o.target;
      const fromCentre = Math.hypot(tx + camera.position.x, ty + camera.position.y, tz + camera.position.z);
      camera.far = Math.max(camera.far, fromCentre + body.radius);
    }
    camera.updateProjectionMatrix();
    camera.updateMatrixWorld();
  }

  // One drawn frame: every vessel's body, lit exhausts, attachment points and trail.
  drawVessels() {
    const { layers, tmp } = this;
    const world = this.view.world;
    for (const layer of Object.values(layers)) layer.begin();
    this.drawCount++;
    const focusId = world.focusId;
    const [ox, oy, oz] = this.orbit.target;
    for (const v of world.vessels.values()) {
      if (!v.state) continue;
      const at = v.state.pos;
      tmp.p.set(at[0] - ox, at[1] - oy, -at[2] - oz);
      setViewQuaternion(tmp.q, v.state.rot).normalize();
      tmp.body.compose(tmp.p, tmp.q, tmp.s.set(1, 1, 1));
      tmp.m.multiplyMatrices(tmp.body, v.shapeMatrix);
      const pixels = (v.size * this.pixelsPerRadian) / Math.max(tmp.p.distanceTo(this.camera.position), 1e-3);
      const layer = DETAIL[v.shape].find(([least]) => pixels >= least)[1];
      layers[layer].push(tmp.m, v.id === focusId ? COLOURS.focus : COLOURS.white);
      v.drawnIn = this.drawCount;
      drawExhausts(v, tmp.body, tmp.q, layers);
      this.drawMounts(v);
    }
    for (const layer of Object.values(layers)) layer.end();
    this.drawTrails();
  }

  drawMounts(v) {
    const a = this.tmp.a;
    for (const m of v.attachments) {
      a.copy(m.pos).applyMatrix4(this.tmp.body);
      this.layers.mounts.push(a, m.toParent ? COLOURS.childMount : COLOURS.parentMount, v.size * 0.01, 3);
    }
  }

  ensureTrailCapacity(segments) {
    growLineSet(this.scene, this.trails, segments);
  }

  drawTrails() {
    const world = this.view.world;
    let segments = 0;
    for (const v of world.vessels.values()) segments += Math.max(0, v.trail.length - 1);
    this.ensureTrailCapacity(segments);
    const g = this.trails.lines.geometry;
    const pos = g.attributes.position.array;
    const col = g.attributes.color.array;
    const [ox, oy, oz] = this.orbit.target;
    const now = world.t ?? 0;
    let n = 0;
    for (const v of world.vessels.values()) {
      const tr = v.trail;
      for (let i = 1; i < tr.length; i++) {
        for (const [k, s] of [[0, tr[i - 1]], [1, tr[i]]]) {
          const j = n * 2 + k;
          pos[j * 3] = s.pos[0] - ox;
          pos[j * 3 + 1] = s.pos[1] - oy;
          pos[j * 3 + 2] = s.pos[2] - oz;
          const fade = Math.max(0, 1 - (now - s.t) / TRAIL_SECONDS);
          col.set([0.95, 0.75, 0.45, 0.85 * fade], j * 4);
        }
        n++;
      }
    }
    g.setDrawRange(0, n * 2);
    g.attributes.position.needsUpdate = true;
    g.attributes.color.needsUpdate = true;
  }

  resize() {
    const w = this.canvas.clientWidth || window.innerWidth;
    const h = this.canvas.clientHeight || window.innerHeight;
    this.renderer.setSize(w, h, false);
    this.camera.aspect = w / Math.max(h, 1);
    this.pixelsPerRadian = h / (2 * Math.tan(THREE.MathUtils.degToRad(this.camera.fov) / 2));
    const devicePixels = this.pixelsPerRadian * this.renderer.getPixelRatio();
    this.layers.glow.material.uniforms.pixelsPerRadian.value = devicePixels;
    this.layers.mounts.material.uniforms.pixelsPerRadian.value = devicePixels;
  }

  // [x, y] in CSS pixels of a point given relative to the camera's target, or null off screen.
  screenPoint(relative) {
    const p = relative.clone().project(this.camera);
    if (p.z < -1 || p.z > 1) return null;
    return [((p.x + 1) / 2) * this.canvas.clientWidth, ((1 - p.y) / 2) * this.canvas.clientHeight];
  }

  // Where the central body's centre is on screen, or null (no body, or behind the camera).
  bodyScreenPoint() {
    if (!this.planet.mesh) return null;
    const [ox, oy, oz] = this.orbit.target;
    return this.screenPoint(new THREE.Vector3(-ox, -oy, -oz));
  }

  relativeToTarget(v) {
    const [x, y, z] = vesselViewPosition(v);
    const [ox, oy, oz] = this.orbit.target;
    return new THREE.Vector3(x - ox, y - oy, z - oz);
  }

  // Where vessel `id` (or exhaust `i` of it, `along` the way from its nozzle, 0, to its tip, 1)
  // is on screen in the last drawn frame, or null.
  vesselScreenPoint(id, i, along = 0) {
    const v = this.view.world.vessels.get(id);
    if (i === undefined) return v?.state ? this.screenPoint(this.relativeToTarget(v)) : null;
    const e = v?.exhausts[i];
    return e && this.drawn(v) && e.lit ? this.screenPoint(e.at.clone().lerp(e.tip, along)) : null;
  }

  // A point relative to the camera's target, as a global position in the host's frame.
  hostPosition(relative) {
    const [ox, oy, oz] = this.orbit.target;
    return [relative.x + ox, relative.y + oy, -(relative.z + oz)];
  }

  drawn(v) {
    return v.drawnIn === this.drawCount;
  }

  // The vessel under the client point (x, y): the nearest one whose drawn body covers the
  // point, or whose centre lies within a few pixels of it; null when there is none.
  pick(x, y) {
    const rect = this.canvas.getBoundingClientRect();
    const tanHalfFov = Math.tan(THREE.MathUtils.degToRad(this.camera.fov) / 2);
    let best = null;
    for (const v of this.view.world.vessels.values()) {
      if (!v.state) continue;
      const rel = this.relativeToTarget(v);
      const depth = rel.distanceTo(this.camera.position);
      const at = this.screenPoint(rel);
      if (!at) continue;
      const radius = Math.max(8, (v.size * 0.5 * this.canvas.clientHeight) / (depth * tanHalfFov * 2));
      // Nearest to its own centre, relative to its size, so a dome on a hull can be picked.
      const score = Math.hypot(at[0] + rect.left - x, at[1] + rect.top - y) / radius;
      if (score <= 1 && (!best || score < best.score)) best = { v, score };
    }
    return best?.v ?? null;
  }
}
