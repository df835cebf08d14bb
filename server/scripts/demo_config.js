#!/usr/bin/env node
// Writes the demo configuration of the service: the ports, paths and
// secrets of a deployment settings file (the programs' own, so they find
// and trust the service), the build's bundles, release and catalog, and
// object-store credentials of its own. The credentials are made fresh the
// first time and kept afterwards; the file is readable by its owner only
// and lives in the build folder, never in the repository.
//
// Usage: node demo_config.js --deployment build/dist/deployment.ini
//          --data build --out build/server-demo/service.json

import fs from 'node:fs';
import path from 'node:path';

import { demoConfig, freshCredentials, keptCredentials } from '../lib/demo_config.js';
import { parseOptions, UsageError } from '../lib/options.js';

function writePrivately(file, text) {
  fs.mkdirSync(path.dirname(file), { recursive: true, mode: 0o700 });
  const temporary = `${file}.${process.pid}.tmp`;
  fs.writeFileSync(temporary, text, { mode: 0o600 });
  fs.renameSync(temporary, file);
}

function main() {
  const options = parseOptions(process.argv.slice(2));
  for (const name of ['deployment', 'data', 'out']) {
    if (!options[name]) throw new UsageError(`--${name} is required`);
  }
  const out = path.resolve(options.out);
  const kept = keptCredentials(out);
  const config = demoConfig(options.deployment, path.resolve(options.data), kept ?? freshCredentials());
  writePrivately(out, `${JSON.stringify(config, null, 2)}\n`);
  process.stderr.write(`demo configuration: ${out}${kept ? '' : ' (new object-store credentials)'}\n`);
}

try {
  main();
} catch (error) {
  process.stderr.write(`demo_config: ${error instanceof UsageError ? error.message : error.stack}\n`);
  process.exit(2);
}
