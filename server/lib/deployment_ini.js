// Reads the programs' deployment settings file (an INI file), so that the
// service and the peers agree with the programs on addresses and secrets
// without those appearing on a command line.

import fs from 'node:fs';

// { section: { key: value } } with section and key names in lower case, as
// the programs read them without regard to case.
export function readIni(file) {
  const sections = {};
  let current = null;
  for (const raw of fs.readFileSync(file, 'utf8').split(/\r?\n/)) {
    const line = raw.trim();
    if (line === '' || line.startsWith(';') || line.startsWith('#')) continue;
    const header = /^\[(.*)\]$/.exec(line);
    if (header) {
      current = header[1].trim().toLowerCase();
      sections[current] ??= {};
      continue;
    }
    const at = line.indexOf('=');
    if (current !== null && at > 0) {
      const key = line.slice(0, at).trim().toLowerCase();
      // The first value of a key counts, as with the programs' reader.
      if (!(key in sections[current])) sections[current][key] = line.slice(at + 1).trim();
    }
  }
  return sections;
}

export function readDeploymentSecrets(file) {
  return readIni(file).secrets ?? {};
}
