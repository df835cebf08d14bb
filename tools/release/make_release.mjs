#!/usr/bin/env node
// Makes a release folder that the update server serves (server/README.md):
//
//   kr/update/LumbraKestruneSetup.exe (+ .sig)  the setup program: the shell
//                                                header of src/update/installer
//                                                and the program folder as a
//                                                tar.gz payload
//   kr/update/newversion.htm                     version=<#version#>
//   kr/update/version.htm                        the change log (JSON array)
//   vx/update/patch.dll.cab (+ .sig)             the patch library (--patch)
//   vx/update/patchversion.htm                   version=<#patch version#>
//   kr/cd.cab                                    the catalog (--catalog)
//   kr/update/release.json (+ .sig)              the release manifest: size,
//                                                SHA-256 and version of each
//                                                of the above and of the
//                                                bundles of --bundles
//
// The setup program, the patch library and the release manifest are signed
// with the Ed25519 key given (detached, 64 raw bytes). The program folder must trust that key:
// its deployment.ini's UpdatePublicKey has to be the key's public half, or
// the installed programs could never verify their own updates.
//
// Usage: node make_release.mjs --dist <program folder> --out <release folder>
//          --key <private key .pem> [--version <a.b.c.d>] [--patch <file>]
//          [--patch-version <a.b.c.d>] [--catalog <file>] [--changelog <file>]
//          [--bundles <folder of plugin.7z, plugin2.7z, Edge.7z>] [--serial <n>]
//          [--rotate-to <next private key .pem>]
//
// --version stamps that version into the packed programs (for a demo or a
// test of an update); without it the release carries the build's version.
// --serial numbers the manifest (default: seconds since 1970, raised above
// the number of the manifest the folder held); the programs refuse a
// manifest numbered lower than one they have seen, so each release must be
// numbered higher than the last. The packed program folder carries the same
// number, signed (release.floor): its programs accept no manifest below it.
// --rotate-to hands over to a new key: the release is signed with --key
// (which the installed programs trust) while its own programs trust the
// new key (built with -DLUMBRA_UPDATE_PUBLIC_KEY=<its public half>); every
// later release is signed with the new key.

import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import {
  publicKeyText, readOptions, run, stageProgramFolder, trustedKey, UsageError, walk,
} from './program_folder.mjs';
import {
  ManifestError, releaseSerial, writeReleaseFloor, writeReleaseManifest,
} from './release_manifest.mjs';

const kRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const kInstaller = path.join(kRoot, 'src/update/installer');
const kDefaultChangeLog = path.join(kRoot, 'resources/release/changelog.json');
const kSetupPath = 'kr/update/LumbraKestruneSetup.exe';

function parseOptions(argv) {
  const options = readOptions(argv, ['dist', 'out', 'key', 'version', 'patch', 'patch-version', 'catalog',
    'changelog', 'bundles', 'serial', 'rotate-to'], ['dist', 'out', 'key']);
  for (const name of ['version', 'patch-version']) {
    if (options[name] !== undefined && !/^\d+\.\d+\.\d+\.\d+$/.test(options[name])) {
      throw new UsageError(`--${name} must be four dotted numbers, not "${options[name]}"`);
    }
  }
  if (options.serial !== undefined && !/^\d+$/.test(options.serial)) {
    throw new UsageError(`--serial must be a whole number, not "${options.serial}"`);
  }
  return options;
}

// The signed list of the program folder's files ("<sha256>  <path>" lines,
// sorted): a folder the setup program kept for going back is started again
// only when it still matches the list.
function writeFileList(stage, key) {
  const lines = [];
  walk(stage, (file, entry) => {
    if (!entry.isFile()) return;
    const sha256 = crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');
    lines.push(`${sha256}  ${path.relative(stage, file).split(path.sep).join('/')}`);
  });
  lines.sort((a, b) => (a.slice(66) < b.slice(66) ? -1 : 1));
  const list = Buffer.from(`${lines.join('\n')}\n`, 'utf8');
  const file = path.join(stage, 'program-files.sha256');
  fs.writeFileSync(file, list, { mode: 0o644 });
  fs.writeFileSync(`${file}.sig`, crypto.sign(null, list, key), { mode: 0o644 });
}

// The header with its values; the byte count of the header is written in a
// field of fixed width, so filling it in does not change the count.
function setupHeader(version, payloadSha256) {
  const placeholder = '@HEADER_BYTES@';
  const template = fs.readFileSync(path.join(kInstaller, 'setup_header.sh'), 'utf8')
    .replace('@PAYLOAD_SHA256@', payloadSha256)
    .replace('@VERSION@', version);
  const length = Buffer.byteLength(template, 'utf8');
  const value = String(length);
  if (value.length + 2 > placeholder.length) throw new Error('the setup header is too long');
  const field = `${value} #`.padEnd(placeholder.length, '#');
  return Buffer.from(template.replace(placeholder, field), 'utf8');
}

function writeSigned(file, bytes, key, mode) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, bytes, { mode });
  fs.chmodSync(file, mode);
  fs.writeFileSync(`${file}.sig`, crypto.sign(null, bytes, key));
}

function writeText(file, text) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
}

function versionPage(version) {
  return `<!DOCTYPE html>\n<html><body>version=<#${version}#></body></html>\n`;
}

// The change log with an entry for the released version (added on top when
// the log has none).
function changeLog(file, version) {
  const entries = fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')) : [];
  if (!Array.isArray(entries)) throw new Error(`${file} is not a JSON array`);
  if (!entries.some((entry) => entry && entry.version === version)) {
    entries.unshift({
      version,
      date: new Date().toISOString().slice(0, 10),
      content: ['Improvements and fixes.'],
    });
  }
  return `${JSON.stringify(entries, null, 2)}\n`;
}

function main() {
  const options = parseOptions(process.argv.slice(2));
  const key = crypto.createPrivateKey(fs.readFileSync(options.key));
  if (key.asymmetricKeyType !== 'ed25519') throw new UsageError(`${options.key} is not an Ed25519 key`);
  const publicKey = publicKeyText(key);
  // The programs of the release trust the signing key, or, for the release
  // that hands over to a new key, that new key.
  const ownKey = options['rotate-to'] ? crypto.createPrivateKey(fs.readFileSync(options['rotate-to'])) : key;
  const expected = publicKeyText(ownKey);
  const trusted = trustedKey(path.join(options.dist, 'deployment.ini'));
  if (trusted !== expected) {
    throw new UsageError(`the program folder trusts the update key ${trusted || '(none)'}, ` +
      `but its programs must trust ${expected}; build with ` +
      '-DLUMBRA_UPDATE_PUBLIC_KEY=<that key> (./dev package does)');
  }

  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'lumbra-release-'));
  try {
    const stage = path.join(scratch, 'program');
    const version = stageProgramFolder(path.resolve(options.dist), stage, options.version, scratch,
      { uninstaller: path.join(kInstaller, 'uninst.sh') });
    const out = path.resolve(options.out);
    const serial = releaseSerial(out, options.serial !== undefined ? Number(options.serial) : null);
    // Checked by the release's own programs, so signed with the key they trust.
    writeReleaseFloor(stage, serial, ownKey);
    writeFileList(stage, ownKey);
    const payload = path.join(scratch, 'payload.tar.gz');
    run('tar', ['-c', '-z', '-f', payload, '--owner=0', '--group=0', '--numeric-owner',
      '--sort=name', '-C', stage, '.']);
    const payloadBytes = fs.readFileSync(payload);
    const sha256 = crypto.createHash('sha256').update(payloadBytes).digest('hex');
    const setup = Buffer.concat([setupHeader(version, sha256), payloadBytes]);

    writeSigned(path.join(out, kSetupPath), setup, key, 0o755);
    writeText(path.join(out, 'kr/update/newversion.htm'), versionPage(version));
    writeText(path.join(out, 'kr/update/version.htm'),
      changeLog(options.changelog ?? kDefaultChangeLog, version));
    if (options.patch) {
      writeSigned(path.join(out, 'vx/update/patch.dll.cab'), fs.readFileSync(options.patch), key, 0o644);
      writeText(path.join(out, 'vx/update/patchversion.htm'),
        versionPage(options['patch-version'] ?? version));
    }
    const manifest = writeReleaseManifest({
      release: out,
      bundles: options.bundles ?? null,
      catalog: options.catalog ?? null,
      key,
      version,
      serial,
    });
    process.stdout.write(`release ${version} in ${out} (setup ${setup.length} bytes, key ${publicKey}, ` +
      `manifest serial ${manifest.serial}: ${Object.keys(manifest.artefacts).join(' ')})\n`);
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

try {
  main();
} catch (error) {
  const usage = error instanceof UsageError || error instanceof ManifestError;
  process.stderr.write(`make_release: ${usage ? error.message : error.stack}\n`);
  process.exit(usage ? 2 : 1);
}
