// The release tools' manifest: what it names, how it is signed and
// numbered, run as the maker runs the tools, on folders of their own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import {
  kManifestPath, releaseSerial, writeReleaseFloor, writeReleaseManifest,
} from './release_manifest.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const tool = path.join(here, 'make_manifest.mjs');
const keyFile = path.join(here, '..', '..', 'tests', 'fixtures', 'update_signing_key.pem');
const key = crypto.createPrivateKey(fs.readFileSync(keyFile));

function folder(t) {
  const made = fs.mkdtempSync(path.join(os.tmpdir(), 'release-manifest-'));
  t.after(() => fs.rmSync(made, { recursive: true, force: true }));
  return made;
}

function write(file, bytes) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, bytes);
}

function sha256(bytes) {
  return crypto.createHash('sha256').update(bytes).digest('hex');
}

// The manifest of a release folder, after checking its signature.
function signedManifest(release) {
  const file = path.join(release, kManifestPath);
  const bytes = fs.readFileSync(file);
  assert.ok(crypto.verify(null, bytes, crypto.createPublicKey(key), fs.readFileSync(`${file}.sig`)),
    'the manifest verifies under the key');
  assert.equal(fs.readFileSync(`${file}.sig`).length, 64);
  return JSON.parse(bytes.toString('utf8'));
}

function makeManifest(args) {
  return spawnSync(process.execPath, [tool, ...args], { encoding: 'utf8' });
}

test('the manifest names every artefact of the release and the bundles, signed', (t) => {
  const root = folder(t);
  const release = path.join(root, 'release');
  const files = {
    'LumbraKestruneSetup.exe': [path.join(release, 'kr/update/LumbraKestruneSetup.exe'), 'setup'],
    'patch.dll': [path.join(release, 'vx/update/patch.dll.cab'), 'patch library'],
    'plugin.7z': [path.join(root, 'bundles/plugin.7z'), 'plugin bundle'],
    'Edge.7z': [path.join(root, 'bundles/Edge.7z'), 'browser bundle'],
  };
  for (const [file, bytes] of Object.values(files)) write(file, bytes);
  write(path.join(release, 'vx/update/patchversion.htm'), 'version=<#1.0.0.7#>');
  write(path.join(release, 'kr/update/newversion.htm'), 'version=<#1.2.4.0#>');
  write(path.join(root, 'cd.dat'), '[Model]\ncount=1\n');

  const run = makeManifest(['--release', release, '--key', keyFile, '--version', '1.2.3.4',
    '--bundles', path.join(root, 'bundles'), '--catalog', path.join(root, 'cd.dat'),
    '--serial', '77']);
  assert.equal(run.status, 0, run.stderr);

  const manifest = signedManifest(release);
  assert.equal(manifest.product, 'LumbraKestrune');
  assert.equal(manifest.serial, 77);
  assert.equal(manifest.version, '1.2.3.4');
  assert.ok(!Number.isNaN(Date.parse(manifest.issued)));
  // The catalog is copied into the release, so the update server hands out
  // exactly the bytes the manifest names.
  assert.equal(fs.readFileSync(path.join(release, 'kr/cd.cab'), 'utf8'), '[Model]\ncount=1\n');
  files['cd.cab'] = [path.join(release, 'kr/cd.cab'), '[Model]\ncount=1\n'];
  assert.deepEqual(Object.keys(manifest.artefacts).sort(), Object.keys(files).sort());
  for (const [name, [, bytes]] of Object.entries(files)) {
    assert.deepEqual(manifest.artefacts[name], {
      size: Buffer.byteLength(bytes),
      sha256: sha256(bytes),
      version: { 'patch.dll': '1.0.0.7', 'LumbraKestruneSetup.exe': '1.2.4.0' }[name] ?? '1.2.3.4',
    }, name);
  }
});

test('each manifest of a release folder is numbered higher than the last', (t) => {
  const release = folder(t);
  const now = Math.floor(Date.now() / 1000);
  const first = writeReleaseManifest({ release, key, version: '1.0.0.0' });
  assert.ok(first.serial >= now && first.serial <= now + 5, `${first.serial} is about now`);
  const second = writeReleaseManifest({ release, key, version: '1.0.0.0' });
  assert.ok(second.serial > first.serial, `${second.serial} > ${first.serial}`);
  assert.equal(signedManifest(release).serial, second.serial);

  // A number given by hand must be higher too; a lower one changes nothing.
  const refused = makeManifest(['--release', release, '--key', keyFile, '--version', '1.0.0.0',
    '--serial', String(second.serial)]);
  assert.equal(refused.status, 2);
  assert.match(refused.stderr, /higher than the release's current/);
  assert.equal(signedManifest(release).serial, second.serial);
  const higher = makeManifest(['--release', release, '--key', keyFile, '--version', '1.0.0.0',
    '--serial', String(second.serial + 1000)]);
  assert.equal(higher.status, 0, higher.stderr);
  assert.equal(signedManifest(release).serial, second.serial + 1000);
});

test('the tool refuses what would make a manifest the programs cannot use', (t) => {
  const root = folder(t);
  const release = path.join(root, 'release');
  write(path.join(root, 'dist/deployment.ini'), '[Secrets]\nUpdatePublicKey=\n');
  const cases = [
    { args: ['--version', '1.0'], message: /a\.b\.c\.d/ },
    { args: ['--version', '1.0.0.0', '--serial', '-3'], message: /--serial must be a whole number/ },
    { args: [], message: /either --version or --dist/ },
    { args: ['--dist', path.join(root, 'dist')], message: /trusts the update key \(none\)/ },
  ];
  for (const c of cases) {
    const run = makeManifest(['--release', release, '--key', keyFile, ...c.args]);
    assert.equal(run.status, 2, c.args.join(' '));
    assert.match(run.stderr, c.message);
    assert.ok(!fs.existsSync(path.join(release, kManifestPath)), c.args.join(' '));
  }
});

test('the packed program folder carries the release\'s serial as its signed floor', (t) => {
  const release = folder(t);
  const stage = folder(t);
  const serial = releaseSerial(release);
  writeReleaseFloor(stage, serial, key);
  const bytes = fs.readFileSync(path.join(stage, 'release.floor'));
  assert.ok(crypto.verify(null, bytes, crypto.createPublicKey(key),
    fs.readFileSync(path.join(stage, 'release.floor.sig'))), 'the floor verifies under the key');
  assert.deepEqual(JSON.parse(bytes.toString('utf8')), { product: 'LumbraKestrune', serial });
  // The manifest written next gets the very same number, so the programs
  // accept their own release.
  write(path.join(release, 'kr/update/newversion.htm'), 'version=1.0.5.0\n');
  assert.equal(writeReleaseManifest({ release, key, version: '1.0.5.0', serial }).serial, serial);
});
