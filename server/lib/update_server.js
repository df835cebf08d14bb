// The update server: the version pages, the change log, the catalog, the
// patch library, the setup program and the release manifest (which names
// the size and SHA-256 of every artefact the programs download), each with
// its detached signature "<path>.sig", from a release folder that mirrors the paths below
// (<release>/kr/update/newversion.htm, ...). The catalog falls back to a
// catalog file of its own when the release has none.
//
// The service does not sign anything: the release is signed when it is
// made. It checks each signed file against the update public key and notes
// the outcome in its log line, so an operator sees a release that the
// programs would refuse.

import crypto from 'node:crypto';
import fs from 'node:fs';

import { decodedPath, fileInside, methodNotAllowed, notFound, sendFile } from './http_util.js';
import { noteRequest } from './request_log.js';

export const kUpdatePaths = {
  '/kr/update/newversion.htm': 'text/html; charset=utf-8',
  '/vx/update/patchversion.htm': 'text/html',
  '/kr/update/version.htm': 'application/json; charset=utf-8',
  '/kr/cd.cab': 'application/octet-stream',
  '/vx/update/patch.dll.cab': 'application/octet-stream',
  '/kr/update/LumbraKestruneSetup.exe': 'application/octet-stream',
  '/kr/update/release.json': 'application/json; charset=utf-8',
};
const kCatalogPath = '/kr/cd.cab';

// The raw 64 bytes of a detached signature file: raw, or base64 text.
export function signatureBytes(contents) {
  if (contents.length === 64) return contents;
  const text = contents.toString('latin1').trim();
  if (/^[A-Za-z0-9+/]+={0,2}$/.test(text)) {
    const decoded = Buffer.from(text, 'base64');
    if (decoded.length === 64) return decoded;
  }
  return null;
}

// An Ed25519 public key object from its raw 32 bytes in base64.
export function ed25519PublicKey(base64) {
  const raw = Buffer.from(base64 || '', 'base64');
  if (raw.length !== 32) return null;
  // SubjectPublicKeyInfo of an Ed25519 key: a fixed prefix and the raw key.
  const prefix = Buffer.from('302a300506032b6570032100', 'hex');
  return crypto.createPublicKey({ key: Buffer.concat([prefix, raw]), format: 'der', type: 'spki' });
}

export function createUpdateServer({ releaseFolder, catalogFile = null, publicKey = '' }) {
  const key = ed25519PublicKey(publicKey);
  const verdicts = new Map();  // file -> {stamp, verdict}: each version is checked once

  const locate = (requestPath) => {
    const inRelease = fileInside(releaseFolder, requestPath);
    if (inRelease || requestPath !== kCatalogPath || !catalogFile) return inRelease;
    try {
      const stat = fs.statSync(catalogFile);
      return stat.isFile() ? { file: catalogFile, stat } : null;
    } catch {
      return null;
    }
  };

  const verdictFor = (found, requestPath) => {
    if (!key) return 'no-key';
    const sig = fileInside(releaseFolder, `${requestPath}.sig`);
    if (!sig) return 'unsigned';
    const stamp = `${found.stat.size}:${found.stat.mtimeMs}:${sig.stat.size}:${sig.stat.mtimeMs}`;
    const known = verdicts.get(found.file);
    if (known && known.stamp === stamp) return known.verdict;
    let verdict = 'signature-bad';
    try {
      const signature = signatureBytes(fs.readFileSync(sig.file));
      if (signature && crypto.verify(null, fs.readFileSync(found.file), key, signature)) {
        verdict = 'signed';
      }
    } catch {
      verdict = 'signature-bad';
    }
    verdicts.set(found.file, { stamp, verdict });
    return verdict;
  };

  return (req, res) => {
    const requestPath = decodedPath(req.url);
    const signatureOf = requestPath && requestPath.endsWith('.sig') ? requestPath.slice(0, -4) : null;
    const known = requestPath !== null && (requestPath in kUpdatePaths || signatureOf in kUpdatePaths);
    if (!known) {
      notFound(res);
      return;
    }
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      methodNotAllowed(res);
      return;
    }
    const found = signatureOf ? fileInside(releaseFolder, requestPath) : locate(requestPath);
    if (!found) {
      notFound(res);
      return;
    }
    if (!signatureOf) noteRequest(res, verdictFor(found, requestPath));
    sendFile(req, res, found, signatureOf ? 'application/octet-stream' : kUpdatePaths[requestPath]);
  };
}
