// Images a user attaches to a question: what the chat accepts, checked before
// anything of the turn is kept or sent, and how much of a request they may
// take. Each provider API wants them in its own form; the provider modules
// build that from the form checked here: {name, type, data (base64)}.

import { gatewayError } from './errors.mjs';

export const MAX_IMAGE_BYTES = 5 * 1024 * 1024;
// Images travel in the request beside the text, which keeps its own limit:
// a request may hold this many, each up to MAX_IMAGE_BYTES.
export const MAX_IMAGES_PER_REQUEST = 4;
const NAME_CHARS = 200;

// The types every one of the three APIs reads, each with the bytes its files
// begin with, so that a file named .png that is something else is refused
// here rather than by the provider, after the question was kept.
const SIGNATURES = Object.freeze({
  'image/png': (b) => b.length > 8 && b[0] === 0x89 && b.toString('latin1', 1, 4) === 'PNG',
  'image/jpeg': (b) => b.length > 3 && b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff,
  'image/gif': (b) => b.length > 6 && b.toString('latin1', 0, 4) === 'GIF8',
  'image/webp': (b) => b.length > 12 && b.toString('latin1', 0, 4) === 'RIFF' && b.toString('latin1', 8, 12) === 'WEBP',
});
export const IMAGE_TYPES = Object.freeze(Object.keys(SIGNATURES));

// Base64 of `bytes` bytes takes this many characters.
export function encodedLength(bytes) {
  return Math.ceil(bytes / 3) * 4;
}

const BASE64 = /^[A-Za-z0-9+/]*={0,2}$/;

// One entry of a message's "images". An entry without "data" stands for an
// image the chat showed earlier and no longer holds: it is kept with the
// conversation as a name, and sends nothing. Returns the entry as kept, with
// "data" and "size" when it has an image.
export function checkImage(raw) {
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) throw gatewayError('ERR_INVALID_IMAGE');
  const name = typeof raw.name === 'string' ? [...raw.name.replace(/[\r\n]+/g, ' ')].slice(0, NAME_CHARS).join('') : '';
  const type = typeof raw.type === 'string' ? raw.type.toLowerCase() : '';
  if (!SIGNATURES[type]) throw gatewayError('ERR_INVALID_IMAGE');
  if (raw.data === undefined) {
    const size = Number.isSafeInteger(raw.size) && raw.size >= 0 ? raw.size : undefined;
    return size === undefined ? { name, type } : { name, type, size };
  }
  if (typeof raw.data !== 'string' || !BASE64.test(raw.data) || raw.data.length % 4 !== 0) throw gatewayError('ERR_INVALID_IMAGE');
  // The length is known before anything is decoded.
  if (raw.data.length > encodedLength(MAX_IMAGE_BYTES)) throw gatewayError('ERR_IMAGE_TOO_LARGE');
  const bytes = Buffer.from(raw.data, 'base64');
  if (bytes.length > MAX_IMAGE_BYTES) throw gatewayError('ERR_IMAGE_TOO_LARGE');
  if (!SIGNATURES[type](bytes)) throw gatewayError('ERR_INVALID_IMAGE');
  return { name, type, data: raw.data, size: bytes.length };
}

// Whether the model entry of the configuration takes images: its "input"
// lists "image". A model without "input" is taken to read text only, as
// Corvane writes every model that reads more.
export function takesImages(entry) {
  return Array.isArray(entry?.input) && entry.input.some((kind) => String(kind).toLowerCase() === 'image');
}

// The images of a message that go to the provider.
export function imagesToSend(message) {
  return (message.images ?? []).filter((image) => typeof image.data === 'string');
}
