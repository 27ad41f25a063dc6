// The recording player: plays the host messages inlined in a recorded page. Every message takes
// the time of the frame before it, so seeking to t shows what the host had sent by then.

import { finite } from 'viewer/frames.js';
import { $ } from 'viewer/hud.js';

export function readRecording() {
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
