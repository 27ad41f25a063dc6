// Input: keys go to the host as physical keys; the buttons send the same key events; the
// pointer on the view orbits, zooms and picks a vessel.

import { $ } from 'viewer/hud.js';

// Keys the page forwards; the rest (function keys, Tab, Escape, Alt and Meta combinations) stay
// with the browser.
const FORWARDED =
  /^(Key[A-Z]|Digit[0-9]|Numpad\w+|Arrow(Up|Down|Left|Right)|(Shift|Control)(Left|Right)|Space|Enter|Backspace|Insert|Delete|Home|End|PageUp|PageDown|Minus|Equal|BracketLeft|BracketRight|Backslash|Semicolon|Quote|Backquote|Comma|Period|Slash|IntlBackslash)$/;

function typingInForm(e) {
  const t = e.target;
  return t instanceof HTMLInputElement || t instanceof HTMLSelectElement || t instanceof HTMLTextAreaElement;
}

export class Input {
  constructor(view) {
    this.view = view;
    this.held = new Set();
    this.pointers = new Map();
    this.drag = null;
  }

  sendKey(code, down) {
    if (down) this.held.add(code);
    else this.held.delete(code);
    this.view.source.send({ type: 'key', code, down });
  }

  releaseHeldKeys() {
    for (const code of [...this.held]) this.sendKey(code, false);
  }

  onKey(e, down) {
    const { hud, world, player } = this.view;
    if ((e.code === 'F1' || (e.key === '?' && !typingInForm(e))) && down) {
      hud.toggleHelp();
      e.preventDefault();
      return;
    }
    if (e.code === 'Escape' && down) {
      hud.toggleHelp(false);
      return;
    }
    if ((e.code === 'F2' || e.code === 'F4') && down) {
      if (e.code === 'F2') hud.nextTarget();
      else this.toggleLog();
      e.preventDefault();
      return;
    }
    if (!world.live) {
      if (down && !typingInForm(e) && player.onKey(e.code, e.shiftKey)) e.preventDefault();
      return;
    }
    if (typingInForm(e) || e.altKey || e.metaKey || !FORWARDED.test(e.code)) return;
    e.preventDefault();
    if (e.repeat) return; // the host keeps the key held until it hears it go up
    if (down === this.held.has(e.code)) return;
    this.sendKey(e.code, down);
  }

  focusVessel(id) {
    const { world, source } = this.view;
    if (!world.vessels.has(id)) return;
    if (world.live) source.send({ type: 'focus', id });
    else world.localFocus = id;
  }

  wire() {
    window.addEventListener('keydown', (e) => this.onKey(e, true));
    window.addEventListener('keyup', (e) => this.onKey(e, false));
    window.addEventListener('blur', () => this.releaseHeldKeys());
    this.wireKeyButtons();
    this.wireHostButtons();
    this.wirePanels();
    this.wirePointer();
  }

  // The focused vessel's key buttons (the HUD makes them): held while pressed, with their
  // modifiers (data-with) held first and let go last.
  wireKeyButtons() {
    const box = $('vessel-keys');
    let pressed = null;
    const codesOf = (b) => [...(b.dataset.with ? b.dataset.with.split(' ') : []), b.dataset.key];
    box.addEventListener('pointerdown', (e) => {
      const b = e.target.closest('button[data-key]');
      if (!b || pressed) return;
      e.preventDefault();
      pressed = b;
      b.classList.add('pressed');
      for (const c of codesOf(b)) if (!this.held.has(c)) this.sendKey(c, true);
    });
    const release = () => {
      if (!pressed) return;
      const b = pressed;
      pressed = null;
      b.classList.remove('pressed');
      for (const c of codesOf(b).reverse()) if (this.held.has(c)) this.sendKey(c, false);
    };
    for (const ev of ['pointerup', 'pointercancel']) window.addEventListener(ev, release);
    box.addEventListener('pointerout', (e) => {
      if (pressed && e.target === pressed) release();
    });
  }

  wireHostButtons() {
    const view = this.view;
    const send = (m) => view.source.send(m);
    for (const b of document.querySelectorAll('button[data-focus-step]')) {
      b.addEventListener('click', () => send({ type: 'focus', step: Number(b.dataset.focusStep) }));
    }
    for (const b of document.querySelectorAll('button[data-warp]')) {
      b.addEventListener('click', () => send({ type: 'warp', factor: Number(b.dataset.warp) }));
    }
    $('pause-button').addEventListener('click', () => send({ type: 'pause', paused: !view.world.paused }));
    $('step-button').addEventListener('click', () => send({ type: 'step' }));
  }

  toggleLog() {
    const folded = !this.view.prefs.values.logFolded;
    this.view.prefs.save({ logFolded: folded });
    this.view.hud.showLogFolded(folded);
  }

  setFollow(follow) {
    this.view.scene.orbit.follow = follow;
    this.view.prefs.save({ follow });
    this.view.hud.showFollow();
  }

  wirePanels() {
    const view = this.view;
    $('cam-follow').addEventListener('click', () => this.setFollow(!view.scene.orbit.follow));
    $('cam-reset').addEventListener('click', () => {
      view.scene.resetOrbit();
      this.setFollow(true);
    });
    $('log-fold').addEventListener('click', () => this.toggleLog());
    $('target-next').addEventListener('click', () => view.hud.nextTarget());
    $('help-button').addEventListener('click', () => view.hud.toggleHelp());
    $('help-close').addEventListener('click', () => view.hud.toggleHelp(false));
    $('vessel-filter').addEventListener('input', () => view.hud.fillVesselList());
    $('vessel-list').addEventListener('change', (e) => {
      this.focusVessel(Number(e.target.value));
      e.target.blur();
      view.scene.canvas.focus();
    });
  }

  // Mouse and touch on the view: drag orbits, wheel and pinch zoom, a click focuses a vessel.
  wirePointer() {
    const { scene } = this.view;
    const canvas = scene.canvas;
    const orbit = scene.orbit;
    const pointers = this.pointers;
    canvas.addEventListener('pointerdown', (e) => {
      canvas.setPointerCapture(e.pointerId);
      pointers.set(e.pointerId, [e.clientX, e.clientY]);
      this.drag = { x: e.clientX, y: e.clientY, moved: 0, pinch: this.pinchLength() };
      canvas.focus();
    });
    canvas.addEventListener('pointermove', (e) => {
      const drag = this.drag;
      if (!pointers.has(e.pointerId) || !drag) return;
      const [px, py] = pointers.get(e.pointerId);
      pointers.set(e.pointerId, [e.clientX, e.clientY]);
      if (pointers.size >= 2) {
        const now = this.pinchLength();
        if (drag.pinch && now) orbit.distance *= drag.pinch / now;
        drag.pinch = now;
        drag.moved += 10;
        return;
      }
      const dx = e.clientX - px;
      const dy = e.clientY - py;
      drag.moved += Math.abs(dx) + Math.abs(dy);
      orbit.azimuth -= dx * 0.006;
      orbit.elevation = Math.min(1.5, Math.max(-1.5, orbit.elevation + dy * 0.006));
    });
    const endPointer = (e) => {
      if (!pointers.has(e.pointerId)) return;
      pointers.delete(e.pointerId);
      if (this.drag && this.drag.moved < 5 && pointers.size === 0) {
        const picked = scene.pick(e.clientX, e.clientY);
        if (picked && e.shiftKey) this.view.hud.chosenTarget = picked.id;
        else if (picked) this.focusVessel(picked.id);
      }
      if (pointers.size === 0) this.drag = null;
    };
    canvas.addEventListener('pointerup', endPointer);
    canvas.addEventListener('pointercancel', endPointer);
    canvas.addEventListener(
      'wheel',
      (e) => {
        e.preventDefault();
        orbit.distance *= Math.exp(Math.max(-1, Math.min(1, e.deltaY * 0.0015)));
      },
      { passive: false },
    );
  }

  pinchLength() {
    if (this.pointers.size < 2) return 0;
    const [a, b] = [...this.pointers.values()];
    return Math.hypot(a[0] - b[0], a[1] - b[1]);
  }
}
