// The readiness line: a program that starts the gateway may hand it the write
// end of a pipe and name its descriptor in KESTRUNE_READY_FD. Once the
// gateway listens it writes one line, "ready <port>", and closes the pipe, so
// the starter learns at once that the gateway serves instead of polling its
// port. A gateway that ends before it listens closes the pipe without a
// line. Without the variable nothing is written.

import fs from 'node:fs';
import { logLine } from './log.mjs';

export const READY_VARIABLE = 'KESTRUNE_READY_FD';

// The pipe named by the environment. The name is taken out of the
// environment, so no program the gateway starts later learns it.
export function readinessPipe(env = process.env) {
  let fd = descriptorOf(env[READY_VARIABLE]);
  delete env[READY_VARIABLE];
  const close = () => {
    if (fd === null) return;
    try {
      fs.closeSync(fd);
    } catch {
      // already gone: the starter stopped listening
    }
    fd = null;  // never closed twice: the number may belong to another file by then
  };
  return {
    // Writes the line once; later calls do nothing.
    signal(port) {
      if (fd === null) return;
      try {
        fs.writeSync(fd, `ready ${port}\n`);
      } catch (error) {
        logLine(`kestrune: the readiness line could not be written: ${error.code || error.message}`);
      }
      close();
    },
    close,
  };
}

function descriptorOf(text) {
  if (text === undefined) return null;
  // 0 to 2 are the standard streams, never the pipe.
  if (!/^\d{1,9}$/.test(text) || Number(text) < 3) {
    logLine(`kestrune: ${READY_VARIABLE} "${text}" names no descriptor; no readiness line is written`);
    return null;
  }
  return Number(text);
}
