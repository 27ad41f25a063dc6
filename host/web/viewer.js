// The fly viewer. It draws every vessel from what the vessel told the host about itself (there
// are no mesh files): a body sized from its size, its attachment points, and its exhausts lit by
// its thrusters' levels. It runs live against `vessel-host fly` over a WebSocket, or plays a
// recording inlined in the page (a <script type="application/json" id="recording">).
//
// Test hook, on window.vesselView (read-only views of what the page shows):
//   ready                 true once three.js is loaded and the first scene is drawn
//   live                  true against a host, false when playing a recording
//   vessels()             [{id, name, className, parent, levels, tanks, visible, exhausts:
//                           [{thruster, texture, level, lit}]}] for the vessels in the scene
//   hud()                 {t, warp, paused, rtf, focus, focusName, focusClass, attitudeMode,
//                          mainThrottle, tanks:[{mass, capacity, marks}]}, the HUD's values
//   log()                 the event log lines received so far (up to the slider's time)
//   removed()             [{id, name, t}]: vessels the host deleted, and the simulated time of
//                         the last frame before the page heard of it
//   renderer              the THREE.WebGLRenderer (renderer.info.render.calls)
//   screenPoint(id, i)    [x, y] in CSS pixels of exhaust i of vessel id (of its origin when i
//                         is left out) in the last drawn frame, or null when it is not drawn
//   stats()               {frames, meanRenderMs, meanIntervalMs} since the last resetStats()
//   resetStats()
//   sendRaw(text)         sends text to the host over the live socket as it is (live only)
//   duration, seek(t), play(), pause(), setSpeed(s), playing   (recordings only)

const THREE = await loadThree();

// A recording carries three.js as text; live, the import map points at the served file.
async function loadThree() {
  const inline = document.getElementById('three-module');
  if (inline) {
    const blob = new Blob([inline.textContent], { type: 'text/javascript' });
    return import(URL.createObjectURL(blob));
  }
  return import('three');
}

// ---------------------------------------------------------------------------------------------
// The host's frames are left-handed (+x right, +y up, +z forward); three.js is right-handed.
// Mirroring z keeps every light on the side of the hull where the vessel put it.

function viewVector(v) {
  return new THREE.Vector3(v[0], v[1], -v[2]);
}

function setViewQuaternion(out, q) {
  // The mirror image of a rotation about axis a by angle θ is a rotation about the mirrored
  // axis by -θ: (w, x, y, z) becomes (w, -x, -y, z).
  return out.set(-q[1], -q[2], q[3], q[0]);
}

const finite = (x) => typeof x === 'number' && Number.isFinite(x);
const isVec3 = (v) => Array.isArray(v) && v.length === 3 && v.every(finite);

// ---------------------------------------------------------------------------------------------
// What the page knows about each vessel.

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

// Per class, tank marks the HUD draws against a tank's mass: the dome's countdown stages.
const TANK_MARKS = [[/^TSDome/, { 0: { label: 'countdown', marks: [8, 7, 6, 5] } }]];

function tankMarks(className, index) {
  for (const [pattern, tanks] of TANK_MARKS) {
    if (pattern.test(className) && tanks[index]) return tanks[index];
  }
  return null;
}

class Vessel {
  constructor(def) {
    this.id = def.id;
    this.state = null;
    this.everAttached = false;
    this.releaseVel = null;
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
  }

  apply(s) {
    const prev = this.state;
    const attached = s.parent !== null && s.parent !== undefined;
    if (attached) {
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

function defineExhausts(def, size) {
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
    });
  }
  // A main engine with no exhaust of its own (the dome's push engine) still shows a plume.
  const geometry = Array.isArray(def.thrusterDefs) ? def.thrusterDefs : [];
  for (const g of Array.isArray(def.groups) ? def.groups : []) {
    if (g?.type !== 'THGROUP_MAIN' || !Array.isArray(g.thrusters)) continue;
    for (const t of g.thrusters) {
      if (!Number.isInteger(t) || withExhaust.has(t)) continue;
      const known = geometry[t] && isVec3(geometry[t].pos) && isVec3(geometry[t].dir);
      out.push({
        thruster: t,
        pos: known ? viewVector(geometry[t].pos) : new THREE.Vector3(),
        dir: known ? viewVector(geometry[t].dir).normalize().negate() : null, // null: against the motion
        length: size * 1.2,
        width: size * 0.15,
        texture: null,
        colour: new THREE.Color(PLUME_COLOUR),
        plume: true,
        lit: false,
        at: new THREE.Vector3(),
      });
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// The world as the page last heard it.

const world = {
  vessels: new Map(),
  t: null,
  frame: null,
  warp: null,
  paused: false,
  rtf: null,
  hostFocus: null,
  localFocus: null,
  log: [],
  removed: [], // {id, name, t}: the vessels the host deleted, with the time they went
  dropped: 0,
  keymap: [],
  frameLength: 0.02,
  live: true,
  sceneVersion: 0,

  reset() {
    this.vessels.clear();
    this.t = this.frame = this.warp = this.rtf = this.hostFocus = null;
    this.paused = false;
    this.log = [];
    this.removed = [];
    this.sceneVersion++;
  },

  get focusId() {
    if (this.localFocus !== null && this.vessels.has(this.localFocus)) return this.localFocus;
    if (this.hostFocus !== null && this.vessels.has(this.hostFocus)) return this.hostFocus;
    const first = this.vessels.keys().next();
    return first.done ? null : first.value;
  },

  get focused() {
    const id = this.focusId;
    return id === null ? null : this.vessels.get(id);
  },
};

const TRAIL_SECONDS = 4;
const TRAIL_SAMPLES = 160;

const handlers = {
  hello(m) {
    if (finite(m.frameLength)) world.frameLength = m.frameLength;
    world.keymap = Array.isArray(m.keymap) ? m.keymap.filter((k) => k && typeof k.keys === 'string') : [];
    ui.showKeymap(world.keymap);
  },
  scene(m) {
    if (!Array.isArray(m.vessels)) return;
    const seen = new Set();
    for (const def of m.vessels) {
      if (!def || !Number.isInteger(def.id)) continue;
      seen.add(def.id);
      const known = world.vessels.get(def.id);
      if (known) known.define(def);
      else world.vessels.set(def.id, new Vessel(def));
    }
    for (const id of [...world.vessels.keys()]) if (!seen.has(id)) world.vessels.delete(id);
    world.sceneVersion++;
  },
  frame(m) {
    if (!finite(m.t)) return;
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
  removed(m) {
    const v = world.vessels.get(m.id);
    if (!v) return;
    world.vessels.delete(m.id);
    world.removed.push({ id: v.id, name: v.name, t: world.t });
    world.sceneVersion++;
  },
  log(m) {
    for (const line of Array.isArray(m.lines) ? m.lines : []) {
      if (typeof line === 'string') world.log.push(line);
    }
    if (world.log.length > 2000) world.log.splice(0, world.log.length - 2000);
  },
  dropped(m) {
    if (Number.isInteger(m.count)) world.dropped = m.count;
  },
};

function addTrailSample(v, t, pos) {
  const trail = v.trail;
  trail.push({ t, pos: [pos[0], pos[1], -pos[2]] });
  while (trail.length > TRAIL_SAMPLES || (trail.length && trail[0].t < t - TRAIL_SECONDS)) trail.shift();
}

function handle(message) {
  if (!message || typeof message !== 'object' || typeof message.type !== 'string') return;
  const handler = Object.hasOwn(handlers, message.type) ? handlers[message.type] : null;
  if (handler) handler(message);
}

// ---------------------------------------------------------------------------------------------
// Drawing. Every layer is one draw call for the whole fleet: instanced bodies and exhaust
// cones, and one point cloud each for exhaust glows and attachment points, one line set for
// trails. Positions are taken relative to the camera's target so that large global
// coordinates keep their precision on the GPU.

const canvas = document.getElementById('view');
const renderer = new THREE.WebGLRenderer({ canvas, antialias: true, preserveDrawingBuffer: true });
renderer.setPixelRatio(Math.min(window.devicePixelRatio || 1, 2));
renderer.setClearColor(0x05070c);
const scene = new THREE.Scene();
const camera = new THREE.PerspectiveCamera(50, 1, 1, 1e6);
scene.add(new THREE.AmbientLight(0xffffff, 0.55));
const sun = new THREE.DirectionalLight(0xffffff, 1.6);
sun.position.set(0.6, 1, 0.45);
scene.add(sun);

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
  constructor(geometry, material) {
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
      scene.remove(this.mesh);
      this.mesh.dispose();
    }
    this.mesh = new THREE.InstancedMesh(this.geometry, this.material, capacity);
    this.mesh.instanceMatrix.setUsage(THREE.DynamicDrawUsage);
    this.mesh.setColorAt(0, new THREE.Color(1, 1, 1));
    this.mesh.instanceColor.setUsage(THREE.DynamicDrawUsage);
    this.mesh.frustumCulled = false;
    this.mesh.count = 0;
    this.capacity = capacity;
    scene.add(this.mesh);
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
  constructor(material) {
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
      scene.remove(this.points);
      old.dispose();
    }
    this.points = new THREE.Points(g, this.material);
    this.points.frustumCulled = false;
    this.capacity = capacity;
    scene.add(this.points);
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
      attribute vec3 colour;
      attribute vec2 size;
      uniform float pixelsPerRadian;
      varying vec3 vColour;
      void main() {
        vec4 mv = modelViewMatrix * vec4(position, 1.0);
        gl_Position = projectionMatrix * mv;
        gl_PointSize = clamp(max(size.x * pixelsPerRadian / max(-mv.z, 1e-3), size.y), 0.0, 512.0);
        vColour = colour;
      }`,
    fragmentShader: `
      varying vec3 vColour;
      void main() {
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

const hullMaterial = new THREE.MeshLambertMaterial({ color: 0x9aa3b0 });
const capMaterial = new THREE.MeshLambertMaterial({ color: 0xc9b47f, side: THREE.DoubleSide });
// Levels of detail: a body smaller on screen than so many pixels gets the coarser shape.
const DETAIL = {
  hull: [[30, 'hull'], [6, 'hullFar'], [0, 'hullTiny']],
  cap: [[30, 'cap'], [6, 'capFar'], [0, 'capTiny']],
};

const layers = {
  // Bodies in three levels of detail.
  hull: new InstancedLayer(hullGeometry(28), hullMaterial),
  hullFar: new InstancedLayer(hullGeometry(8), hullMaterial),
  hullTiny: new InstancedLayer(hullGeometry(4), hullMaterial),
  cap: new InstancedLayer(new THREE.SphereGeometry(1, 24, 10, 0, Math.PI * 2, 0, Math.PI / 2), capMaterial),
  capFar: new InstancedLayer(new THREE.SphereGeometry(1, 10, 3, 0, Math.PI * 2, 0, Math.PI / 2), capMaterial),
  capTiny: new InstancedLayer(new THREE.SphereGeometry(1, 5, 1, 0, Math.PI * 2, 0, Math.PI / 2), capMaterial),
  cone: new InstancedLayer(
    new THREE.ConeGeometry(0.5, 1, 14, 1, true).translate(0, 0.5, 0).rotateZ(Math.PI),
    new THREE.MeshBasicMaterial({ transparent: true, opacity: 0.55, blending: THREE.AdditiveBlending, depthWrite: false, side: THREE.DoubleSide }),
  ),
  glow: new PointLayer(glowMaterial(true)),
  mounts: new PointLayer(glowMaterial(false)),
};

const trailMaterial = new THREE.LineBasicMaterial({ vertexColors: true, transparent: true, depthWrite: false });
const trails = { capacity: 0, lines: null, used: 0 };

function ensureTrailCapacity(segments) {
  if (segments <= trails.capacity) return;
  let capacity = Math.max(1024, trails.capacity);
  while (capacity < segments) capacity *= 2;
  const g = new THREE.BufferGeometry();
  g.setAttribute('position', new THREE.BufferAttribute(new Float32Array(capacity * 6), 3).setUsage(THREE.DynamicDrawUsage));
  g.setAttribute('color', new THREE.BufferAttribute(new Float32Array(capacity * 8), 4).setUsage(THREE.DynamicDrawUsage));
  if (trails.lines) {
    scene.remove(trails.lines);
    trails.lines.geometry.dispose();
  }
  trails.lines = new THREE.LineSegments(g, trailMaterial);
  trails.lines.frustumCulled = false;
  trails.capacity = capacity;
  scene.add(trails.lines);
}
ensureTrailCapacity(1024);

// ---------------------------------------------------------------------------------------------
// Camera: orbits a target, which follows the focused vessel unless the user turned that off.

const view = {
  follow: true,
  target: [0, 0, 0], // view-frame global position, doubles
  azimuth: 2.2,
  elevation: 0.38,
  distance: 2000,
  followedId: null,
};

function defaultDistance(v) {
  return v ? v.size * (v.shape === 'hull' ? 2.1 : 8) : 2000;
}

function resetView() {
  view.follow = true;
  view.azimuth = 2.2;
  view.elevation = 0.38;
  view.distance = defaultDistance(world.focused);
  ui.showFollow();
}

function vesselViewPosition(v) {
  const p = v.state.pos;
  return [p[0], p[1], -p[2]];
}

function placeCamera() {
  const f = world.focused;
  if (f && f.id !== view.followedId) {
    view.followedId = f.id;
    view.distance = defaultDistance(f);
  }
  if (view.follow && f?.state) view.target = vesselViewPosition(f);
  const ce = Math.cos(view.elevation);
  const d = view.distance;
  camera.position.set(d * ce * Math.sin(view.azimuth), d * Math.sin(view.elevation), d * ce * Math.cos(view.azimuth));
  camera.lookAt(0, 0, 0);
  camera.near = Math.max(0.05, d * 0.002);
  camera.far = d * 400 + 1e5;
  camera.updateProjectionMatrix();
  camera.updateMatrixWorld();
}

// ---------------------------------------------------------------------------------------------
// One drawn frame: every vessel's body, lit exhausts, attachment points and trail.

const tmp = {
  m: new THREE.Matrix4(),
  body: new THREE.Matrix4(),
  q: new THREE.Quaternion(),
  p: new THREE.Vector3(),
  d: new THREE.Vector3(),
  s: new THREE.Vector3(),
  c: new THREE.Color(),
  a: new THREE.Vector3(),
  rot: new THREE.Quaternion(),
  up: new THREE.Vector3(0, 1, 0),
  white: new THREE.Color(1, 1, 1),
  focus: new THREE.Color(0.75, 0.88, 1.25),
  parentMount: new THREE.Color(0.3, 0.85, 1),
  childMount: new THREE.Color(1, 0.85, 0.3),
};

// What the last drawn frame showed, for the test hook: per vessel, whether its body was drawn
// (v.drawnIn) and, per exhaust, whether it was lit and where (e.lit, e.at).
let drawCount = 0;

function drawVessels() {
  for (const layer of Object.values(layers)) layer.begin();
  drawCount++;
  const focusId = world.focusId;
  const [ox, oy, oz] = view.target;
  for (const v of world.vessels.values()) {
    if (!v.state) continue;
    const at = v.state.pos;
    tmp.p.set(at[0] - ox, at[1] - oy, -at[2] - oz);
    setViewQuaternion(tmp.q, v.state.rot).normalize();
    tmp.body.compose(tmp.p, tmp.q, tmp.s.set(1, 1, 1));
    tmp.m.multiplyMatrices(tmp.body, v.shapeMatrix);
    const pixels = (v.size * pixelsPerRadian) / Math.max(tmp.p.distanceTo(camera.position), 1e-3);
    const layer = DETAIL[v.shape].find(([least]) => pixels >= least)[1];
    layers[layer].push(tmp.m, v.id === focusId ? tmp.focus : tmp.white);
    v.drawnIn = drawCount;
    drawExhausts(v);
    drawMounts(v);
  }
  for (const layer of Object.values(layers)) layer.end();
  drawTrails();
}

function drawExhausts(v) {
  for (const e of v.exhausts) {
    const level = v.level(e.thruster);
    e.lit = level > 0 && exhaustDirection(v, e, tmp.d);
    if (!e.lit) continue;
    e.at.copy(e.pos).applyMatrix4(tmp.body);
    tmp.c.copy(e.colour).multiplyScalar(0.3 + 0.7 * level);
    tmp.rot.setFromUnitVectors(tmp.up, tmp.d);
    const w = e.width * (0.4 + 0.6 * level);
    tmp.m.compose(e.at, tmp.rot, tmp.s.set(w, e.length * (0.25 + 0.75 * level), w));
    layers.cone.push(tmp.m, tmp.c);
    if (!e.plume) layers.glow.push(e.at, tmp.c, e.width * (0.3 + 0.7 * level), 6 + 10 * level);
  }
}

// Global direction of an exhaust (the way the gas leaves) into `out`; false when it has none.
// A main-engine plume whose thruster geometry the host did not send points against the motion
// gained since release.
function exhaustDirection(v, e, out) {
  if (e.dir) {
    out.copy(e.dir).applyQuaternion(tmp.q).normalize();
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

function drawMounts(v) {
  for (const a of v.attachments) {
    tmp.a.copy(a.pos).applyMatrix4(tmp.body);
    layers.mounts.push(tmp.a, a.toParent ? tmp.childMount : tmp.parentMount, v.size * 0.01, 3);
  }
}

function drawTrails() {
  let segments = 0;
  for (const v of world.vessels.values()) segments += Math.max(0, v.trail.length - 1);
  ensureTrailCapacity(segments);
  const g = trails.lines.geometry;
  const pos = g.attributes.position.array;
  const col = g.attributes.color.array;
  const [ox, oy, oz] = view.target;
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

let pixelsPerRadian = 500; // CSS pixels per radian at the centre of the view

function resize() {
  const w = canvas.clientWidth || window.innerWidth;
  const h = canvas.clientHeight || window.innerHeight;
  renderer.setSize(w, h, false);
  camera.aspect = w / Math.max(h, 1);
  pixelsPerRadian = h / (2 * Math.tan(THREE.MathUtils.degToRad(camera.fov) / 2));
  const devicePixels = pixelsPerRadian * renderer.getPixelRatio();
  layers.glow.material.uniforms.pixelsPerRadian.value = devicePixels;
  layers.mounts.material.uniforms.pixelsPerRadian.value = devicePixels;
}
window.addEventListener('resize', resize);
resize();

function screenPoint(relative) {
  const p = relative.clone().project(camera);
  if (p.z < -1 || p.z > 1) return null;
  return [((p.x + 1) / 2) * canvas.clientWidth, ((1 - p.y) / 2) * canvas.clientHeight];
}

// ---------------------------------------------------------------------------------------------
// HUD, event log, vessel list, help.

const $ = (id) => document.getElementById(id);
const ATTITUDE_MODES = { 0: 'off', 1: 'rotation', 2: 'translation' };
const fmt = (x, digits) => (finite(x) ? x.toFixed(digits) : '-');

const ui = {
  shown: {},
  tankRows: null,
  tankKey: '',
  listVersion: -1,

  hudValues() {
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
  },

  update() {
    const h = this.hudValues();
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
  },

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
  },

  statusText() {
    const parts = [];
    if (world.live && source.closed) parts.push('connection to the host closed');
    if (world.dropped) parts.push(`the host dropped ${world.dropped} malformed messages`);
    return parts.join('; ');
  },

  fillVesselList() {
    this.listVersion = world.sceneVersion;
    const filter = $('vessel-filter').value.trim().toLowerCase();
    const list = $('vessel-list');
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
    list.replaceChildren(...options);
  },

  showKeymap(keymap) {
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
  },

  showFollow() {
    $('cam-follow').classList.toggle('on', view.follow);
  },

  toggleHelp(show) {
    const help = $('help');
    help.hidden = show === undefined ? !help.hidden : !show;
  },
};

// ---------------------------------------------------------------------------------------------
// Input: keys go to the host as physical keys; the buttons send the same key events.

// Keys the page forwards; the rest (function keys, Tab, Escape, Alt and Meta combinations) stay
// with the browser.
const FORWARDED =
  /^(Key[A-Z]|Digit[0-9]|Numpad\w+|Arrow(Up|Down|Left|Right)|(Shift|Control)(Left|Right)|Space|Enter|Backspace|Insert|Delete|Home|End|PageUp|PageDown|Minus|Equal|BracketLeft|BracketRight|Backslash|Semicolon|Quote|Backquote|Comma|Period|Slash|IntlBackslash)$/;

const held = new Set();

function sendKey(code, down) {
  if (down) held.add(code);
  else held.delete(code);
  source.send({ type: 'key', code, down });
}

function releaseHeldKeys() {
  for (const code of [...held]) sendKey(code, false);
  $('shift-hold').classList.remove('on');
}

function typingInForm(e) {
  const t = e.target;
  return t instanceof HTMLInputElement || t instanceof HTMLSelectElement || t instanceof HTMLTextAreaElement;
}

function onKey(e, down) {
  if ((e.code === 'F1' || (e.key === '?' && !typingInForm(e))) && down) {
    ui.toggleHelp();
    e.preventDefault();
    return;
  }
  if (e.code === 'Escape' && down) {
    ui.toggleHelp(false);
    return;
  }
  if (!world.live) {
    if (e.code === 'Space' && down && !typingInForm(e)) {
      player.toggle();
      e.preventDefault();
    }
    return;
  }
  if (typingInForm(e) || e.altKey || e.metaKey || !FORWARDED.test(e.code)) return;
  e.preventDefault();
  if (e.repeat) return; // the host keeps the key held until it hears it go up
  if (down === held.has(e.code)) return;
  sendKey(e.code, down);
}

window.addEventListener('keydown', (e) => onKey(e, true));
window.addEventListener('keyup', (e) => onKey(e, false));
window.addEventListener('blur', releaseHeldKeys);

function wireButtons() {
  for (const b of document.querySelectorAll('button[data-key]')) {
    const codes = b.dataset.with ? [b.dataset.with, b.dataset.key] : [b.dataset.key];
    let pressed = false;
    const press = (e) => {
      e.preventDefault();
      if (pressed) return;
      pressed = true;
      b.classList.add('pressed');
      for (const c of codes) if (!held.has(c)) sendKey(c, true);
    };
    const release = () => {
      if (!pressed) return;
      pressed = false;
      b.classList.remove('pressed');
      for (const c of [...codes].reverse()) if (held.has(c)) sendKey(c, false);
    };
    b.addEventListener('pointerdown', press);
    for (const ev of ['pointerup', 'pointerleave', 'pointercancel']) b.addEventListener(ev, release);
  }
  $('shift-hold').addEventListener('click', () => {
    const on = !held.has('ShiftLeft');
    sendKey('ShiftLeft', on);
    $('shift-hold').classList.toggle('on', on);
  });
  for (const b of document.querySelectorAll('button[data-focus-step]')) {
    b.addEventListener('click', () => source.send({ type: 'focus', step: Number(b.dataset.focusStep) }));
  }
  for (const b of document.querySelectorAll('button[data-warp]')) {
    b.addEventListener('click', () => source.send({ type: 'warp', factor: Number(b.dataset.warp) }));
  }
  $('pause-button').addEventListener('click', () => source.send({ type: 'pause', paused: !world.paused }));
  $('step-button').addEventListener('click', () => source.send({ type: 'step' }));
  $('cam-follow').addEventListener('click', () => {
    view.follow = !view.follow;
    ui.showFollow();
  });
  $('cam-reset').addEventListener('click', resetView);
  $('help-button').addEventListener('click', () => ui.toggleHelp());
  $('help-close').addEventListener('click', () => ui.toggleHelp(false));
  $('vessel-filter').addEventListener('input', () => ui.fillVesselList());
  $('vessel-list').addEventListener('change', (e) => {
    focusVessel(Number(e.target.value));
    e.target.blur();
    canvas.focus();
  });
}

function focusVessel(id) {
  if (!world.vessels.has(id)) return;
  if (world.live) source.send({ type: 'focus', id });
  else world.localFocus = id;
}

// Mouse and touch on the view: drag orbits, wheel and pinch zoom, a click focuses a vessel.
const pointers = new Map();
let drag = null;

canvas.addEventListener('pointerdown', (e) => {
  canvas.setPointerCapture(e.pointerId);
  pointers.set(e.pointerId, [e.clientX, e.clientY]);
  drag = { x: e.clientX, y: e.clientY, moved: 0, pinch: pinchLength() };
  canvas.focus();
});
canvas.addEventListener('pointermove', (e) => {
  if (!pointers.has(e.pointerId) || !drag) return;
  const [px, py] = pointers.get(e.pointerId);
  pointers.set(e.pointerId, [e.clientX, e.clientY]);
  if (pointers.size >= 2) {
    const now = pinchLength();
    if (drag.pinch && now) view.distance *= drag.pinch / now;
    drag.pinch = now;
    drag.moved += 10;
    return;
  }
  const dx = e.clientX - px;
  const dy = e.clientY - py;
  drag.moved += Math.abs(dx) + Math.abs(dy);
  view.azimuth -= dx * 0.006;
  view.elevation = Math.min(1.5, Math.max(-1.5, view.elevation + dy * 0.006));
});
const endPointer = (e) => {
  if (!pointers.has(e.pointerId)) return;
  pointers.delete(e.pointerId);
  if (drag && drag.moved < 5 && pointers.size === 0) pick(e.clientX, e.clientY);
  if (pointers.size === 0) drag = null;
};
canvas.addEventListener('pointerup', endPointer);
canvas.addEventListener('pointercancel', endPointer);
canvas.addEventListener(
  'wheel',
  (e) => {
    e.preventDefault();
    view.distance *= Math.exp(Math.max(-1, Math.min(1, e.deltaY * 0.0015)));
  },
  { passive: false },
);

function pinchLength() {
  if (pointers.size < 2) return 0;
  const [a, b] = [...pointers.values()];
  return Math.hypot(a[0] - b[0], a[1] - b[1]);
}

// The vessel under the pointer: the nearest one whose drawn body covers the point, or whose
// centre lies within a few pixels of it.
function pick(x, y) {
  const [ox, oy, oz] = view.target;
  const rect = canvas.getBoundingClientRect();
  let best = null;
  for (const v of world.vessels.values()) {
    if (!v.state) continue;
    const [vx, vy, vz] = vesselViewPosition(v);
    const rel = new THREE.Vector3(vx - ox, vy - oy, vz - oz);
    const depth = rel.distanceTo(camera.position);
    const at = screenPoint(rel);
    if (!at) continue;
    const radius = Math.max(8, (v.size * 0.5 * renderer.getSize(new THREE.Vector2()).y) / (depth * Math.tan(THREE.MathUtils.degToRad(camera.fov) / 2) * 2));
    // Nearest to its own centre, relative to its size, so a dome on a hull can be picked.
    const score = Math.hypot(at[0] + rect.left - x, at[1] + rect.top - y) / radius;
    if (score <= 1 && (!best || score < best.score)) best = { v, score };
  }
  if (best) focusVessel(best.v.id);
}

// ---------------------------------------------------------------------------------------------
// Sources: the live host, or a recording in the page.

class LiveSource {
  constructor() {
    this.closed = false;
    const scheme = location.protocol === 'https:' ? 'wss' : 'ws';
    this.ws = new WebSocket(`${scheme}://${location.host}/ws`);
    this.ws.addEventListener('message', (e) => {
      let m;
      try {
        m = JSON.parse(e.data);
      } catch {
        return;
      }
      handle(m);
    });
    this.ws.addEventListener('close', () => {
      this.closed = true;
    });
  }

  send(message) {
    this.sendRaw(JSON.stringify(message));
  }

  sendRaw(text) {
    if (this.ws.readyState === WebSocket.OPEN) this.ws.send(text);
  }
}

// Plays the recorded host messages. Every message takes the time of the frame before it, so
// seeking to t shows what the host had sent by then.
class Player {
  constructor(recording) {
    this.messages = (Array.isArray(recording.messages) ? recording.messages : []).filter((m) => m && typeof m === 'object');
    let t = -Infinity;
    this.times = this.messages.map((m) => {
      if (m.type === 'frame' && finite(m.t)) t = m.t;
      return t;
    });
    const frameTimes = this.times.filter(Number.isFinite);
    this.start = frameTimes.length ? frameTimes[0] : 0;
    this.duration = frameTimes.length ? frameTimes[frameTimes.length - 1] : 0;
    if (finite(recording.frameLength)) world.frameLength = recording.frameLength;
    this.cursor = 0;
    this.time = this.start;
    this.speed = 1;
    this.playing = false;
    this.closed = false;
  }

  send() {}

  seek(t) {
    const target = Math.min(Math.max(t, this.start), this.duration);
    if (target < this.time || this.cursor === 0) {
      const focus = world.localFocus;
      world.reset();
      world.localFocus = focus;
      this.cursor = 0;
    }
    this.time = target;
    this.advance();
  }

  advance() {
    while (this.cursor < this.messages.length && this.times[this.cursor] <= this.time) {
      const next = this.messages[this.cursor];
      if (next.type === 'frame' && next.t > this.time) break;
      handle(next);
      this.cursor++;
    }
  }

  tick(dtSeconds) {
    if (!this.playing) return;
    this.time = Math.min(this.duration, this.time + dtSeconds * this.speed);
    this.advance();
    if (this.time >= this.duration) this.playing = false;
  }

  toggle() {
    if (this.playing) this.playing = false;
    else {
      if (this.time >= this.duration) this.seek(this.start);
      this.playing = true;
    }
  }
}

function readRecording() {
  const el = document.getElementById('recording');
  if (!el) return null;
  try {
    const r = JSON.parse(el.textContent);
    return r && Array.isArray(r.messages) ? r : null;
  } catch (err) {
    console.warn('the recording in this page is not valid JSON', err);
    return null;
  }
}

const recording = readRecording();
world.live = !recording;
document.body.classList.add(world.live ? 'live' : 'player');
const player = recording ? new Player(recording) : null;
const source = player ?? new LiveSource();

function wirePlayer() {
  const slider = $('time-slider');
  slider.min = String(player.start);
  slider.max = String(player.duration);
  slider.addEventListener('input', () => player.seek(Number(slider.value)));
  $('play-button').addEventListener('click', () => player.toggle());
  $('speed').addEventListener('change', (e) => {
    player.speed = Number(e.target.value) || 1;
  });
  player.seek(player.start);
  player.playing = true;
}

function showPlayer() {
  $('play-button').textContent = player.playing ? 'pause' : 'play';
  const slider = $('time-slider');
  if (document.activeElement !== slider) slider.value = String(player.time);
  $('time-label').textContent = `${player.time.toFixed(2)} / ${player.duration.toFixed(2)} s`;
}

// ---------------------------------------------------------------------------------------------
// The loop, timing and the test hook.

const stats = { frames: 0, renderMs: 0, intervalMs: 0, last: null };
let lastTick = null;

function loop(now) {
  requestAnimationFrame(loop);
  if (player) {
    player.tick(lastTick === null ? 0 : Math.min(0.25, (now - lastTick) / 1000));
    showPlayer();
  }
  lastTick = now;
  const start = performance.now();
  placeCamera();
  drawVessels();
  renderer.render(scene, camera);
  const end = performance.now();
  stats.frames++;
  stats.renderMs += end - start;
  if (stats.last !== null) stats.intervalMs += now - stats.last;
  stats.last = now;
  ui.update();
  if (!hook.ready && world.vessels.size > 0 && world.t !== null) hook.ready = true;
}

const hook = {
  ready: false,
  get live() {
    return world.live;
  },
  renderer,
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
      visible: v.drawnIn === drawCount,
      trail: v.trail.length,
      exhausts: v.exhausts.map((e, i) => ({
        thruster: e.thruster,
        texture: e.texture,
        plume: e.plume,
        level: v.level(e.thruster),
        lit: v.drawnIn === drawCount && !!e.lit,
      })),
    }));
  },
  hud: () => ({ ...ui.shown }),
  log: () => [...world.log],
  removed: () => world.removed.map((r) => ({ ...r })),
  screenPoint(id, i) {
    if (i === undefined) {
      const v = world.vessels.get(id);
      if (!v?.state) return null;
      const [x, y, z] = vesselViewPosition(v);
      return screenPoint(new THREE.Vector3(x - view.target[0], y - view.target[1], z - view.target[2]));
    }
    const v = world.vessels.get(id);
    const e = v?.exhausts[i];
    return e && v.drawnIn === drawCount && e.lit ? screenPoint(e.at) : null;
  },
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
window.vesselView = hook;

wireButtons();
if (player) wirePlayer();
requestAnimationFrame(loop);
