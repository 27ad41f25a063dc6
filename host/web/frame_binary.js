// Binary frames (docs/fly.md, "Binary frames"): the host's frame message as typed arrays laid
// straight on the message's bytes. decodeFrame gives the frame in the form World.handle takes
// for a frame, or null for bytes that are not a frame of this layout.

export const FRAME_FORMAT = 1;
const FRAME_KIND = 0x46; // 'F'
const HEADER_BYTES = 48;
const NO_VESSEL = 0xffffffff;

const aligned = (bytes) => (bytes + 7) & ~7;

// Where each section begins, in the layout's order, and the message's whole size.
function layout(vessels, levels, tanks) {
  let at = HEADER_BYTES;
  const section = (bytes) => {
    const begins = at;
    at = aligned(at + bytes);
    return begins;
  };
  const l = {
    id: section(4 * vessels),
    parent: section(4 * vessels),
    attitudeMode: section(4 * vessels),
    flags: section(4 * vessels),
    pos: section(24 * vessels),
    vel: section(24 * vessels),
    rot: section(16 * vessels),
    mainThrottle: section(8 * vessels),
    levelCount: section(4 * vessels),
    tankCount: section(4 * vessels),
    levels: section(4 * levels),
    tanks: section(4 * tanks),
  };
  l.size = at;
  return l;
}

export function decodeFrame(buffer) {
  if (!(buffer instanceof ArrayBuffer) || buffer.byteLength < HEADER_BYTES) return null;
  const head = new DataView(buffer, 0, HEADER_BYTES);
  if (head.getUint8(0) !== FRAME_KIND || head.getUint8(1) !== FRAME_FORMAT) return null;
  const n = head.getUint32(36, true);
  const levelTotal = head.getUint32(40, true);
  const tankTotal = head.getUint32(44, true);
  const at = layout(n, levelTotal, tankTotal);
  if (at.size !== buffer.byteLength) return null;
  const focus = head.getUint32(32, true);
  const frame = {
    type: 'frame',
    t: head.getFloat64(8, true),
    rtf: head.getFloat64(16, true),
    frame: Number(head.getBigUint64(24, true)),
    warp: head.getUint32(4, true),
    paused: head.getUint8(2) !== 0,
    focus: focus === NO_VESSEL ? null : focus,
    vessels: vesselsOf(buffer, at, n, levelTotal, tankTotal),
  };
  return frame.vessels ? frame : null;
}

// `count` values from `first` as a plain array: a loop, which V8 makes far cheaper than a
// typed subarray and Array.from for the few values of one vessel.
function slice(values, first, count) {
  const out = new Array(count);
  for (let k = 0; k < count; k++) out[k] = values[first + k];
  return out;
}

// Each vessel's state as plain numbers and arrays, the page's checks applying as to any value
// from the host; null when the counts do not add up to the totals.
function vesselsOf(buffer, at, n, levelTotal, tankTotal) {
  const u32 = (offset, count) => new Uint32Array(buffer, offset, count);
  const id = u32(at.id, n), parent = u32(at.parent, n), flags = u32(at.flags, n);
  const attitudeMode = new Int32Array(buffer, at.attitudeMode, n);
  const pos = new Float64Array(buffer, at.pos, 3 * n), vel = new Float64Array(buffer, at.vel, 3 * n);
  const rot = new Float32Array(buffer, at.rot, 4 * n);
  const mainThrottle = new Float64Array(buffer, at.mainThrottle, n);
  const levelCount = u32(at.levelCount, n), tankCount = u32(at.tankCount, n);
  const levels = new Float32Array(buffer, at.levels, levelTotal), tanks = new Float32Array(buffer, at.tanks, tankTotal);
  const vessels = new Array(n);
  let level = 0, tank = 0;
  for (let i = 0; i < n; i++) {
    if (level + levelCount[i] > levelTotal || tank + tankCount[i] > tankTotal) return null;
    vessels[i] = {
      id: id[i],
      parent: (flags[i] & 1) !== 0 && parent[i] !== NO_VESSEL ? parent[i] : null,
      attitudeMode: attitudeMode[i],
      pos: [pos[3 * i], pos[3 * i + 1], pos[3 * i + 2]],
      vel: [vel[3 * i], vel[3 * i + 1], vel[3 * i + 2]],
      rot: [rot[4 * i], rot[4 * i + 1], rot[4 * i + 2], rot[4 * i + 3]],
      mainThrottle: mainThrottle[i],
      levels: slice(levels, level, levelCount[i]),
      tanks: slice(tanks, tank, tankCount[i]),
    };
    level += levelCount[i];
    tank += tankCount[i];
  }
  return level === levelTotal && tank === tankTotal ? vessels : null;
}
