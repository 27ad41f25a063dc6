// A pilot's choices that outlive a reload: the event log folded, the camera following, the help
// shown. Kept in localStorage; a page that may not store anything still works, it only forgets.

const KEY = 'vessel-host.viewer';
const DEFAULTS = { logFolded: false, follow: true, help: false };

export class Prefs {
  constructor() {
    this.values = { ...DEFAULTS };
    try {
      const stored = JSON.parse(localStorage.getItem(KEY) ?? '{}');
      for (const name of Object.keys(DEFAULTS)) {
        if (typeof stored?.[name] === 'boolean') this.values[name] = stored[name];
      }
    } catch {
      // no storage here, or nothing readable in it: the defaults
    }
  }

  save(changes) {
    Object.assign(this.values, changes);
    try {
      localStorage.setItem(KEY, JSON.stringify(this.values));
    } catch {
      // no storage here: the choice holds until the page is reloaded
    }
  }
}
