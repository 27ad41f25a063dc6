// The live host: one WebSocket to `vessel-host fly`; every message it sends goes to the world.
// Frames come as binary messages (frame_binary.js), everything else as JSON text.

import { decodeFrame } from 'viewer/frame_binary.js';

export class LiveSource {
  constructor(world) {
    this.closed = false;
    const scheme = location.protocol === 'https:' ? 'wss' : 'ws';
    this.ws = new WebSocket(`${scheme}://${location.host}/ws`);
    this.ws.binaryType = 'arraybuffer';
    this.ws.addEventListener('message', (e) => {
      if (e.data instanceof ArrayBuffer) return world.handle(decodeFrame(e.data));
      let m;
      try {
        m = JSON.parse(e.data);
      } catch {
        return;
      }
      world.handle(m);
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
