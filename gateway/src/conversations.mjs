// Conversations kept in the gateway's state folder, one JSON file each, so
// that starting a new one, a reload or a restart of the gateway loses none.
// Files are owner-only and replaced whole: a crash leaves the old or the new
// content.
//
// Whoever holds the token can start conversations without end, so the
// folder has a quota: how many conversations, how many bytes in all, and
// how many bytes one conversation may take. A change that would pass one
// is refused before anything is written; reading and deleting never are.

import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { ChatError, gatewayError } from './errors.mjs';

const ID = /^[A-Za-z0-9_-]{8,64}$/;
const TITLE_CHARS = 60;
const MiB = 1024 * 1024;

export const DEFAULT_STORE_LIMITS = Object.freeze({ maxCount: 1000, maxTotalBytes: 200 * MiB, maxConversationBytes: 8 * MiB });

// A store that seems full is counted from the disk again, so that room made
// by hand is found, but no more often than this: every refused request
// would otherwise cost a look at every file.
const RECOUNT_MS = 5000;

// "gateway.conversations" of kestrune.json: {"maxCount": n, "maxTotalBytes":
// n, "maxConversationBytes": n}. Returns the limits, or a text naming what is
// wrong.
export function parseStoreLimits(raw) {
  if (raw === undefined) return { limits: { ...DEFAULT_STORE_LIMITS } };
  if (raw === null || typeof raw !== 'object' || Array.isArray(raw)) {
    return { problem: '"gateway.conversations" must be an object' };
  }
  const limits = { ...DEFAULT_STORE_LIMITS };
  for (const name of Object.keys(DEFAULT_STORE_LIMITS)) {
    if (raw[name] === undefined) continue;
    if (!Number.isSafeInteger(raw[name]) || raw[name] < 1) {
      return { problem: `"gateway.conversations.${name}" must be a whole number above 0` };
    }
    limits[name] = raw[name];
  }
  return { limits };
}

// Bytes as the user reads them: "8 MiB", "2.9 KiB", "900 bytes".
export function bytesText(bytes) {
  if (bytes >= MiB) return `${Number((bytes / MiB).toFixed(1))} MiB`;
  if (bytes >= 1024) return `${Number((bytes / 1024).toFixed(1))} KiB`;
  return `${bytes} bytes`;
}

export function isConversationId(id) {
  return typeof id === 'string' && ID.test(id);
}

// The first user message, on one line and cut to a list entry's width.
export function titleOf(messages) {
  const first = messages.find((m) => m.role === 'user' && m.content.trim() !== '');
  if (!first) return 'New conversation';
  const line = first.content.replace(/\s+/g, ' ').trim();
  const chars = [...line];
  return chars.length > TITLE_CHARS ? `${chars.slice(0, TITLE_CHARS - 1).join('').trimEnd()}…` : line;
}

// A message as a conversation file holds it. An answer carries the model
// that gave it, the milliseconds it took, the tokens and cost of its call
// and, when cut off, the code of what
// cut it; a question its images by name, type and size, never their bytes,
// which would soon fill the store.
function keptForm(m) {
  const kept = { role: m.role, content: m.content };
  if (m.role === 'user' && Array.isArray(m.images) && m.images.length > 0) {
    kept.images = m.images.map(({ name, type, size }) => (size === undefined ? { name, type } : { name, type, size }));
  }
  if (m.role === 'assistant') {
    for (const name of ['model', 'modelName', 'durationMs', 'usage']) if (m[name] !== undefined) kept[name] = m[name];
  }
  if (m.cut) kept.cut = m.cut;
  return kept;
}

// How much of a search's words an entry of the list shows around the place
// they were found, and how long the words may be.
const SNIPPET_CHARS = 80;
export const MAX_QUERY_CHARS = 200;

// Where `query` is in `text`, letter case aside, or -1.
function findIn(text, pattern) {
  pattern.lastIndex = 0;
  const match = pattern.exec(text);
  return match ? match.index : -1;
}

function snippetAt(text, index, length) {
  const start = Math.max(0, index - Math.floor((SNIPPET_CHARS - length) / 2));
  const end = Math.min(text.length, start + Math.max(SNIPPET_CHARS, length));
  const line = text.slice(start, end).replace(/\s+/g, ' ').trim();
  return `${start > 0 ? '…' : ''}${line}${end < text.length ? '…' : ''}`;
}

// The pattern of a search: its words as written, letter case aside.
export function searchPattern(query) {
  return new RegExp(query.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'), 'iu');
}

// Whether a conversation holds the search's words: in a message (with the
// words around them) or in its title.
function foundIn(value, pattern) {
  for (const m of value.messages) {
    if (typeof m?.content !== 'string') continue;
    pattern.lastIndex = 0;
    const match = pattern.exec(m.content);
    if (match) return { snippet: snippetAt(m.content, match.index, match[0].length) };
  }
  if (typeof value.title === 'string' && findIn(value.title, pattern) >= 0) return {};
  return null;
}

export class ConversationStore {
  constructor(folder, limits = DEFAULT_STORE_LIMITS) {
    this.folder = folder;
    this.limits = limits;
    // Two changes within one millisecond still keep their order.
    this.lastStamp = 0;
    // The size of each conversation file by id, and their sum: counted from
    // the disk at start and kept up to date by every change made here, so
    // that a change need not look at the whole folder. Null until counted.
    this.sizes = null;
    this.bytes = 0;
    this.countedAt = 0;
    try {
      this.count();
    } catch {
      // a folder that cannot be read now is counted at the first change
    }
  }

  // Every file a conversation id names counts, a damaged one too: it takes
  // its room on the disk and can be deleted like the others.
  count() {
    let names;
    try {
      names = fs.readdirSync(this.folder);
    } catch (error) {
      if (error.code !== 'ENOENT') throw error;
      names = [];
    }
    const sizes = new Map();
    let bytes = 0;
    for (const name of names) {
      if (!name.endsWith('.json') || !isConversationId(name.slice(0, -5))) continue;
      let stat;
      try {
        stat = fs.statSync(path.join(this.folder, name));
      } catch {
        continue; // deleted while being counted
      }
      if (!stat.isFile()) continue;
      sizes.set(name.slice(0, -5), stat.size);
      bytes += stat.size;
    }
    this.sizes = sizes;
    this.bytes = bytes;
    this.countedAt = performance.now();
  }

  // Why conversation `id` may not take `size` bytes now, or null. A store
  // already past a limit (the limits were lowered, or the files are older
  // than them) keeps what it has and only refuses to grow.
  refusal(id, size) {
    const { maxCount, maxTotalBytes, maxConversationBytes } = this.limits;
    const before = this.sizes.get(id);
    const growth = size - (before ?? 0);
    if (growth <= 0) return null;
    if (size > maxConversationBytes) {
      return gatewayError('ERR_CONVERSATION_TOO_LARGE', `this conversation would take more than ${bytesText(maxConversationBytes)}, ` +
        'the most one conversation may take ("gateway.conversations.maxConversationBytes" in kestrune.json); ' +
        'start a new conversation to go on');
    }
    if (before === undefined && this.sizes.size >= maxCount) {
      return gatewayError('ERR_CONVERSATION_STORE_FULL', `the conversation store is full: it holds ${this.sizes.size} ` +
        `conversations and keeps at most ${maxCount} ("gateway.conversations.maxCount" in kestrune.json); ` +
        'delete old conversations to make room');
    }
    if (this.bytes + growth > maxTotalBytes) {
      return gatewayError('ERR_CONVERSATION_STORE_FULL', 'the conversation store is full: its conversations may take ' +
        `at most ${bytesText(maxTotalBytes)} together ("gateway.conversations.maxTotalBytes" in kestrune.json); ` +
        'delete old conversations to make room');
    }
    return null;
  }

  // Throws the refusal, if any, after a fresh count when the last one is old
  // enough to be in doubt.
  checkRoom(id, size) {
    if (!this.sizes) this.count();
    let refused = this.refusal(id, size);
    if (refused && performance.now() - this.countedAt >= RECOUNT_MS) {
      this.count();
      refused = this.refusal(id, size);
    }
    if (refused) throw refused;
  }

  // The count after a change; `size` is null for a conversation deleted.
  counted(id, size) {
    if (!this.sizes) return;
    this.bytes += (size ?? 0) - (this.sizes.get(id) ?? 0);
    if (size === null) this.sizes.delete(id);
    else this.sizes.set(id, size);
  }

  file(id) {
    if (!isConversationId(id)) throw new ChatError('no such conversation', 404);
    return path.join(this.folder, `${id}.json`);
  }

  read(id) {
    let text;
    try {
      text = fs.readFileSync(this.file(id), 'utf8');
    } catch (error) {
      if (error.code === 'ENOENT') return null;
      throw error;
    }
    try {
      const value = JSON.parse(text);
      if (value && Array.isArray(value.messages)) return value;
    } catch {
      // a damaged file is passed over, as if it were not there
    }
    return null;
  }

  // Newest first, by the last change. With `query`, only the conversations
  // whose title or messages hold it, letter case aside, each with the words
  // around the first place in a message where it was found. The work is
  // bounded by the store's quota: every file is read once, as the plain list
  // reads it anyway.
  list(query = '') {
    const pattern = query ? searchPattern(query) : null;
    let names;
    try {
      names = fs.readdirSync(this.folder);
    } catch (error) {
      if (error.code === 'ENOENT') return [];
      throw error;
    }
    const entries = [];
    for (const name of names) {
      if (!name.endsWith('.json')) continue;
      const id = name.slice(0, -5);
      if (!isConversationId(id)) continue;
      const value = this.read(id);
      if (!value) continue;
      const entry = { id, title: value.title, created: value.created, updated: value.updated, stamp: Number(value.stamp) || 0, messages: value.messages.length };
      if (pattern) {
        const found = foundIn(value, pattern);
        if (!found) continue;
        if (found.snippet) entry.snippet = found.snippet;
      }
      entries.push(entry);
    }
    return entries.sort((a, b) => b.stamp - a.stamp || a.id.localeCompare(b.id));
  }

  save(id, messages) {
    const file = this.file(id);
    this.lastStamp = Math.max(Date.now(), this.lastStamp + 1);
    const now = new Date(this.lastStamp).toISOString();
    const previous = this.read(id);
    const value = {
      id,
      title: titleOf(messages),
      created: previous?.created ?? now,
      updated: now,
      stamp: this.lastStamp,
      messages: messages.map(keptForm),
    };
    const text = JSON.stringify(value);
    const size = Buffer.byteLength(text);
    this.checkRoom(id, size);
    fs.mkdirSync(this.folder, { recursive: true, mode: 0o700 });
    const temporary = path.join(this.folder, `.${id}.${process.pid}.${crypto.randomBytes(4).toString('hex')}.tmp`);
    try {
      fs.writeFileSync(temporary, text, { mode: 0o600, flag: 'wx' });
      fs.renameSync(temporary, file);
    } catch (error) {
      fs.rmSync(temporary, { force: true });
      // Whether the old file is still there is no longer certain.
      this.sizes = null;
      throw error;
    }
    this.counted(id, size);
    return value;
  }

  // The room is free at once: the next change is measured against the
  // count without it.
  remove(id) {
    const file = this.file(id);
    try {
      fs.unlinkSync(file);
    } catch (error) {
      if (error.code !== 'ENOENT') throw error;
      this.counted(id, null);
      return false;
    }
    this.counted(id, null);
    return true;
  }
}
