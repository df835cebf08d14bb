#!/usr/bin/env node
// Signs the release manifest of a release folder without packing a new
// setup program: for the demo that ./dev run and ./dev serve hand out (the
// build's bundles and catalog, plus the setup program and patch library of
// an earlier ./dev package when the folder has them), and for a maker who
// publishes new bundles or a new catalog alone. See release_manifest.mjs.
//
// Usage: node make_manifest.mjs --release <folder> --key <private key .pem>
//          (--version <a.b.c.d> | --dist <program folder>)
//          [--bundles <folder>] [--catalog <file>] [--serial <n>]
//
// With --dist the manifest carries the version of the folder's Corvane, and
// the folder must trust the key (its deployment.ini's UpdatePublicKey is
// the key's public half), or its programs would refuse everything.

import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { publicKeyText, readOptions, readVersion, trustedKey, UsageError } from './program_folder.mjs';
import { ManifestError, writeReleaseManifest } from './release_manifest.mjs';

function parseOptions(argv) {
  const options = readOptions(argv, ['release', 'key', 'version', 'dist', 'bundles', 'catalog', 'serial'],
    ['release', 'key']);
  if (!options.version === !options.dist) throw new UsageError('give either --version or --dist');
  if (options.serial !== undefined && !/^\d+$/.test(options.serial)) {
    throw new UsageError(`--serial must be a whole number, not "${options.serial}"`);
  }
  return options;
}

function versionOf(dist, publicKey) {
  const trusted = trustedKey(path.join(dist, 'deployment.ini'));
  if (trusted !== publicKey) {
    throw new UsageError(`${dist} trusts the update key ${trusted || '(none)'}, but the manifest ` +
      `would be signed with ${publicKey}; build with -DLUMBRA_UPDATE_PUBLIC_KEY=<that key>`);
  }
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'lumbra-manifest-'));
  try {
    return readVersion(path.join(dist, 'Corvane'), scratch);
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

function main() {
  const options = parseOptions(process.argv.slice(2));
  const key = crypto.createPrivateKey(fs.readFileSync(options.key));
  if (key.asymmetricKeyType !== 'ed25519') throw new UsageError(`${options.key} is not an Ed25519 key`);
  const publicKey = publicKeyText(key);
  const version = options.version ?? versionOf(options.dist, publicKey);
  const release = path.resolve(options.release);
  const manifest = writeReleaseManifest({
    release,
    bundles: options.bundles ? path.resolve(options.bundles) : null,
    catalog: options.catalog ? path.resolve(options.catalog) : null,
    key,
    version,
    serial: options.serial !== undefined ? Number(options.serial) : null,
  });
  process.stdout.write(`manifest ${manifest.version} serial ${manifest.serial} in ${release} ` +
    `(key ${publicKey}): ${Object.keys(manifest.artefacts).join(' ') || 'no artefacts'}\n`);
}

try {
  main();
} catch (error) {
  const usage = error instanceof UsageError || error instanceof ManifestError;
  process.stderr.write(`make_manifest: ${usage ? error.message : error.stack}\n`);
  process.exit(usage ? 2 : 1);
}
