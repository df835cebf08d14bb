// The signed release manifest of a release folder: kr/update/release.json
// and its detached Ed25519 signature kr/update/release.json.sig (64 raw
// bytes), naming every artefact the programs download with its size,
// SHA-256 and version:
//
//   {"product": "LumbraKestrune", "serial": <n>, "issued": "<ISO time>",
//    "version": "a.b.c.d", "artefacts": {"<name>": {"size", "sha256", "version"}}}
//
// The programs use a downloaded bundle, catalog, setup program or patch
// library only when its bytes match its entry, and refuse a manifest whose
// serial is lower than one they accepted before: every new release needs a
// higher serial (by default the seconds since 1970 at the time it is made,
// and always above the serial of the manifest it replaces).

import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

export const kProduct = 'LumbraKestrune';
export const kManifestPath = 'kr/update/release.json';

// Where each artefact lies in a release folder (as the update server serves
// it) and where the runtime bundles lie in a bundles folder.
export const kReleaseArtefacts = {
  'LumbraKestruneSetup.exe': 'kr/update/LumbraKestruneSetup.exe',
  'patch.dll': 'vx/update/patch.dll.cab',
  'cd.cab': 'kr/cd.cab',
};
export const kBundles = ['plugin.7z', 'plugin2.7z', 'Edge.7z'];
// The pages that name the version of the setup program and of the patch
// library a release folder holds.
const kVersionPages = {
  'LumbraKestruneSetup.exe': 'kr/update/newversion.htm',
  'patch.dll': 'vx/update/patchversion.htm',
};

const kVersionPattern = /^\d+\.\d+\.\d+\.\d+$/;

export class ManifestError extends Error {}

export function isVersion(text) {
  return typeof text === 'string' && kVersionPattern.test(text);
}

// The serial of a release made now: whole seconds since 1970.
export function serialNow() {
  return Math.floor(Date.now() / 1000);
}

function sha256Of(file) {
  const hash = crypto.createHash('sha256');
  const fd = fs.openSync(file, 'r');
  try {
    const block = Buffer.alloc(1 << 20);
    for (let got; (got = fs.readSync(fd, block, 0, block.length, null)) > 0;) {
      hash.update(block.subarray(0, got));
    }
  } finally {
    fs.closeSync(fd);
  }
  return hash.digest('hex');
}

export function artefactEntry(file, version) {
  return { size: fs.statSync(file).size, sha256: sha256Of(file), version };
}

// The version a version page names ("version=<#a.b.c.d#>"), or null.
function pageVersion(file) {
  if (!fs.existsSync(file)) return null;
  const match = /version=<#([^#]*)#>/.exec(fs.readFileSync(file, 'utf8'));
  return match && isVersion(match[1]) ? match[1] : null;
}

// The serial of the manifest a release folder holds now, or null.
export function currentSerial(release) {
  try {
    const serial = JSON.parse(fs.readFileSync(path.join(release, kManifestPath), 'utf8')).serial;
    return Number.isSafeInteger(serial) ? serial : null;
  } catch {
    return null;
  }
}

// The serial the next manifest of `release` gets: `serial` when given, else
// the seconds since 1970, raised above the serial of the manifest the folder
// holds. A given one must be higher than that.
export function releaseSerial(release, serial = null) {
  const previous = currentSerial(release);
  if (serial === null) {
    return previous === null ? serialNow() : Math.max(serialNow(), previous + 1);
  }
  if (!Number.isSafeInteger(serial) || serial < 0) {
    throw new ManifestError(`the serial must be a whole number of at least 0, not "${serial}"`);
  }
  if (previous !== null && serial <= previous) {
    throw new ManifestError(`the serial must be higher than the release's current ${previous}, ` +
      `not ${serial}: the programs refuse a manifest numbered lower than one they have seen`);
  }
  return serial;
}

// The program folder's floor: the serial of the release it is packed into,
// signed with the key its programs trust. They accept no manifest numbered
// lower, so a first deployment cannot be handed an older release.
export function writeReleaseFloor(stage, serial, key) {
  const bytes = Buffer.from(`${JSON.stringify({ product: kProduct, serial })}\n`, 'utf8');
  fs.writeFileSync(path.join(stage, 'release.floor'), bytes, { mode: 0o644 });
  fs.writeFileSync(path.join(stage, 'release.floor.sig'), crypto.sign(null, bytes, key), { mode: 0o644 });
}

// Writes the manifest of `release` and signs it with `key` (a private key
// object). Each artefact carries `version`, except the setup program and the
// patch library, which carry the version their version page names (when
// the folder has one). Its serial is `serial` when given, else the seconds since 1970;
// either way it must be higher than the serial of the manifest it replaces
// (a default one is raised to be), because the programs refuse a manifest
// numbered lower than one they have seen. The artefacts are those the release folder holds, plus the
// bundles of `bundles` (a folder; null for none). `catalog`, when given, is
// copied into the release first, so the catalog the update server hands out
// is the one the manifest names. Returns the manifest object.
export function writeReleaseManifest({ release, bundles = null, catalog = null, key, version,
  serial = null, issued = new Date() }) {
  if (!isVersion(version)) throw new ManifestError(`the version must be a.b.c.d, not "${version}"`);
  serial = releaseSerial(release, serial);
  if (key.asymmetricKeyType !== 'ed25519') throw new ManifestError('the signing key is not Ed25519');
  if (catalog) {
    const target = path.join(release, kReleaseArtefacts['cd.cab']);
    fs.mkdirSync(path.dirname(target), { recursive: true });
    fs.copyFileSync(catalog, target);
  }
  const artefacts = {};
  for (const [name, relative] of Object.entries(kReleaseArtefacts)) {
    const file = path.join(release, relative);
    if (!fs.existsSync(file)) continue;
    const own = kVersionPages[name] ? pageVersion(path.join(release, kVersionPages[name])) : null;
    artefacts[name] = artefactEntry(file, own ?? version);
  }
  for (const name of bundles ? kBundles : []) {
    const file = path.join(bundles, name);
    if (fs.existsSync(file)) artefacts[name] = artefactEntry(file, version);
  }
  const manifest = { product: kProduct, serial, issued: issued.toISOString(), version, artefacts };
  const bytes = Buffer.from(`${JSON.stringify(manifest, null, 2)}\n`, 'utf8');
  const file = path.join(release, kManifestPath);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  // Signature first, manifest last, each replaced whole: a client that
  // reads the pair while it changes gets a pair that does not verify and
  // asks again later, never a half file.
  writeAtomically(`${file}.sig`, crypto.sign(null, bytes, key));
  writeAtomically(file, bytes);
  return manifest;
}

function writeAtomically(file, bytes) {
  const temporary = `${file}.${process.pid}.tmp`;
  fs.writeFileSync(temporary, bytes, { mode: 0o644 });
  fs.renameSync(temporary, file);
}
