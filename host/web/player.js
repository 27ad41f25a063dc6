// The recording player: plays the host messages streamed into a recorded page. Every message
// takes the time of the frame before it, so seeking to t shows what the host had sent by then.

import { decodeFrame } from 'viewer/frame_binary.js';
import { finite } from 'viewer/frames.js';
import { $ } from 'viewer/hud.js';

// The recording in this page, or null when it is none: its header (the element with the id
// "recording") and the messages of the segments after it (host/fly/record_stream.h). Every
// segment is base64 of one part of a zlib stream that ends with a sync flush and names the
// Adler-32 of all records up to its end; the stream is ended here, after the last segment
// present, with an empty final block and that checksum, so a page cut after any segment (a run
// a module broke) plays to where it ends.
export async function readRecording() {
  const el = document.getElementById('recording');
  if (!el) return null;
  let header;
  try {
    header = JSON.parse(el.textContent);
  } catch (err) {
    console.warn('the recording header in this page is not valid JSON', err);
    return null;
  }
  if (!header || header.stream !== 'deflate-records') return null;
  try {
    return { ...header, messages: parseRecords(await inflate(document.querySelectorAll('script[data-chunk]'))) };
  } catch (err) {
    console.warn('the recording in this page cannot be read', err);
    return { ...header, messages: [] };
  }
}

const RECORD_HEADER = 5; // kind u8, length u32 little-endian
const KIND = { json: 0, binaryFrame: 1, jsonPart: 2 };

async function inflate(segments) {
  if (segments.length === 0) return new Uint8Array(0);
  const parts = [...segments].map((s) => Uint8Array.from(atob(s.textContent.trim()), (c) => c.charCodeAt(0)));
  const adler = Number(segments[segments.length - 1].dataset.adler32) >>> 0;
  const end = new Uint8Array([0x03, 0x00, adler >>> 24, (adler >>> 16) & 0xff, (adler >>> 8) & 0xff, adler & 0xff]);
  const stream = new Blob([...parts, end]).stream().pipeThrough(new DecompressionStream('deflate'));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

// The records as the messages a live page gets: texts parsed, a text in parts joined first.
function parseRecords(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const text = new TextDecoder();
  const messages = [];
  let parts = [];
  for (let at = 0; at + RECORD_HEADER <= bytes.length; ) {
    const kind = bytes[at];
    const length = view.getUint32(at + 1, true);
    const body = bytes.subarray(at + RECORD_HEADER, at + RECORD_HEADER + length);
    at += RECORD_HEADER + length;
    if (kind === KIND.binaryFrame) messages.push(decodeFrame(body.slice().buffer));
    else if (kind === KIND.jsonPart) parts.push(body);
    else if (kind === KIND.json) {
      messages.push(JSON.parse(parts.length ? text.decode(joined([...parts, body])) : text.decode(body)));
      parts = [];
    }
  }
  return messages;
}

function joined(arrays) {
  const out = new Uint8Array(arrays.reduce((n, a) => n + a.length, 0));
  let at = 0;
  for (const a of arrays) {
    out.set(a, at);
    at += a.length;
  }
  return out;
}

const SPEEDS = [0.25, 0.5, 1, 2, 4, 10]; // the speeds the page offers, as its speed list

export class Player {
  constructor(world, recording) {
    this.world = world;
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
    const world = this.world;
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
      this.world.handle(next);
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

  // The player's own keys; true when `code` is one of them.
  onKey(code, shift) {
    const step = shift ? 10 : 1;
    const faster = (by) => {
      const at = SPEEDS.indexOf(this.speed);
      this.speed = SPEEDS[Math.min(SPEEDS.length - 1, Math.max(0, (at < 0 ? SPEEDS.indexOf(1) : at) + by))];
    };
    const actions = {
      Space: () => this.toggle(),
      ArrowLeft: () => this.seek(this.time - step),
      ArrowRight: () => this.seek(this.time + step),
      ArrowUp: () => faster(1),
      ArrowDown: () => faster(-1),
      Home: () => this.seek(this.start),
      End: () => this.seek(this.duration),
    };
    if (!Object.hasOwn(actions, code)) return false;
    actions[code]();
    return true;
  }

  // The player's controls: play/pause, speed and the time slider.
  wire() {
    const slider = $('time-slider');
    slider.min = String(this.start);
    slider.max = String(this.duration);
    slider.addEventListener('input', () => this.seek(Number(slider.value)));
    // While the pilot drags the thumb it stays where it is put; after that it follows playback.
    slider.addEventListener('pointerdown', () => {
      this.dragging = true;
    });
    for (const ev of ['pointerup', 'pointercancel', 'change']) {
      slider.addEventListener(ev, () => {
        this.dragging = false;
      });
    }
    $('play-button').addEventListener('click', () => this.toggle());
    $('speed').addEventListener('change', (e) => {
      this.speed = Number(e.target.value) || 1;
    });
    this.dragging = false;
    this.seek(this.start);
    this.playing = true;
  }

  show() {
    $('play-button').textContent = this.playing ? 'pause' : 'play';
    const slider = $('time-slider');
    if (!this.dragging) slider.value = String(this.time);
    if ($('speed').value !== String(this.speed) && SPEEDS.includes(this.speed)) $('speed').value = String(this.speed);
    $('time-label').textContent = `${this.time.toFixed(2)} / ${this.duration.toFixed(2)} s`;
  }
}
