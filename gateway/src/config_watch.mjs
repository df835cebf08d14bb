// Corvane rewrites kestrune.json while the gateway runs (another model, new
// prices, a spending cap), and the gateway takes the change without a
// restart. Programs replace the file rather than write into it, which ends
// a watch on the file itself, so the folder is watched and the file's name
// picked out; a burst of events (write, rename, chmod) is read once it has
// settled. Where the folder cannot be watched, the file is looked at every
// few seconds instead.

import fs from 'node:fs';
import path from 'node:path';

const SETTLE_MS = 200;
const POLL_MS = 2000;

// Calls `changed(text)` with the file's new content each time it differs
// from what was last read. Returns a function that stops watching.
export function watchFile(file, changed, { settleMs = SETTLE_MS } = {}) {
  let last = readText(file);
  let timer = null;
  const look = () => {
    timer = null;
    const text = readText(file);
    // A file half written, or gone for a moment while it is replaced, is
    // looked at again with the next event rather than taken as a change.
    if (text === null || text === last) return;
    last = text;
    changed(text);
  };
  const soon = () => {
    if (timer) clearTimeout(timer);
    timer = setTimeout(look, settleMs);
    timer.unref();
  };
  const name = path.basename(file);
  let watcher = null;
  try {
    watcher = fs.watch(path.dirname(file), { persistent: false }, (event, changedName) => {
      if (changedName === null || changedName === name) soon();
    });
    watcher.on('error', () => {
      watcher?.close();
      watcher = null;
      fs.watchFile(file, { interval: POLL_MS, persistent: false }, soon);
    });
  } catch {
    fs.watchFile(file, { interval: POLL_MS, persistent: false }, soon);
  }
  return () => {
    if (timer) clearTimeout(timer);
    watcher?.close();
    fs.unwatchFile(file);
  };
}

function readText(file) {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return null;
  }
}
