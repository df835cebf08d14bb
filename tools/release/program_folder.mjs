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

const kStampedPrograms = ['Corvane', 'Parlette'];
const kRequiredPrograms = ['Corvane', 'installhelper'];

function isElf(file) {
  const head = Buffer.alloc(4);
  const fd = fs.openSync(file, 'r');
  try {
    return fs.readSync(fd, head, 0, 4, 0) === 4 && head.equals(Buffer.from([0x7f, 0x45, 0x4c, 0x46]));
  } finally {
    fs.closeSync(fd);
  }
}

export function walk(folder, visit) {
  for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
    const full = path.join(folder, entry.name);
    visit(full, entry);
    if (entry.isDirectory()) walk(full, visit);
  }
}

// The program folder as it is installed: files copied (links followed),
// debug information left out (with `strip` 'unneeded', every symbol that
// linking does not need as well), the uninstaller added when one is given,
// plain permissions. Returns the version of its programs: `version` when
// given, stamped into them, or else the build's.
export function stageProgramFolder(dist, stage, version, scratch, { uninstaller = null, strip = 'debug' } = {}) {
  fs.cpSync(dist, stage, { recursive: true, dereference: true });
  for (const program of kRequiredPrograms) {
    if (!fs.existsSync(path.join(stage, program))) {
      throw new Error(`${dist} has no ${program}: build the whole program folder first`);
    }
  }
  if (uninstaller) {
    fs.copyFileSync(uninstaller, path.join(stage, 'uninst'));
    fs.chmodSync(path.join(stage, 'uninst'), 0o755);
  }
  walk(stage, (file, entry) => {
    if (entry.isDirectory()) {
      fs.chmodSync(file, 0o755);
      return;
    }
    if (!entry.isFile()) return;
    const executable = (fs.statSync(file).mode & 0o111) !== 0;
    if (isElf(file)) run('objcopy', [strip === 'unneeded' ? '--strip-unneeded' : '--strip-debug', file]);
    fs.chmodSync(file, executable ? 0o755 : 0o644);
  });
  const built = readVersion(path.join(stage, 'Corvane'), scratch);
  if (!version || version === built) return built;
  for (const program of kStampedPrograms) {
    const file = path.join(stage, program);
    if (fs.existsSync(file)) stampVersion(file, version, scratch);
  }
  return version;
}

// What a release tool was given wrongly on its command line.
export class UsageError extends Error {}

// Reads "--name value" pairs of the names in `known`; each name in
// `required` must be given.
export function readOptions(argv, known, required) {
  const options = {};
  for (let i = 0; i < argv.length; i += 2) {
    const name = argv[i].replace(/^--/, '');
    if (!argv[i].startsWith('--') || !known.includes(name) || i + 1 >= argv.length) {
      throw new UsageError(`unknown or incomplete option ${argv[i]}`);
    }
    options[name] = argv[i + 1];
  }
  for (const name of required) {
    if (!options[name]) throw new UsageError(`--${name} is required`);
  }
  return options;
}
