// The live host: one WebSocket to `vessel-host fly`; every message it sends goes to the world.

export class LiveSource {
  constructor(world) {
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
