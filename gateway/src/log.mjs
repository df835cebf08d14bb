// The gateway's output: Corvane sends it into kestrune.dat. One line per
// request and one per provider error. Query strings, headers and bodies never
// reach it, so neither the token nor a key can.

export function logLine(text) {
  process.stdout.write(`${new Date().toISOString()} ${text.replace(/[\r\n]+/g, ' ')}\n`);
}
