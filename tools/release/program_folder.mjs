// What the release tools read from a program folder: the version stamped
// into its programs and the update key its deployment settings trust.

import crypto from 'node:crypto';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

const kVersionSection = '.lumbra_version';
export const kVersionMagic = Buffer.from('LKVERS1\0', 'latin1');

export function run(command, args) {
  const result = spawnSync(command, args, { encoding: 'utf8' });
  if (result.status !== 0) {
    throw new Error(`${command} ${args.join(' ')} failed: ${result.stderr || result.error}`);
  }
  return result.stdout;
}

// The version stamped into a program file, as "a.b.c.d"; `scratch` is a
// folder for the section's bytes.
export function readVersion(program, scratch) {
  const out = path.join(scratch, 'version.bin');
  run('objcopy', ['-O', 'binary', `--only-section=${kVersionSection}`, program, out]);
  const record = fs.readFileSync(out);
  if (record.length < 16 || !record.subarray(0, 8).equals(kVersionMagic)) {
    throw new Error(`${program} carries no version`);
  }
  const high = record.readUInt32LE(8);
  const low = record.readUInt32LE(12);
  return [high >>> 16, high & 0xffff, low >>> 16, low & 0xffff].join('.');
}

export function stampVersion(program, version, scratch) {
  const [major, minor, build, revision] = version.split('.').map(Number);
  const record = Buffer.alloc(16);
  kVersionMagic.copy(record, 0);
  record.writeUInt32LE(((major << 16) | minor) >>> 0, 8);
  record.writeUInt32LE(((build << 16) | revision) >>> 0, 12);
  const file = path.join(scratch, 'stamp.bin');
  fs.writeFileSync(file, record);
  run('objcopy', [`--update-section`, `${kVersionSection}=${file}`, program]);
}

// The UpdatePublicKey value of a deployment settings file.
export function trustedKey(deploymentFile) {
  const text = fs.readFileSync(deploymentFile, 'utf8');
  const match = /^\s*UpdatePublicKey\s*=\s*(\S*)\s*$/im.exec(text);
  return match ? match[1] : '';
}

// Base64 of the raw 32 bytes of an Ed25519 key's public half, as
// UpdatePublicKey names it.
export function publicKeyText(key) {
  return crypto.createPublicKey(key).export({ format: 'der', type: 'spki' })
    .subarray(-32).toString('base64');
}
