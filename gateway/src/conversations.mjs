// Conversations kept in the gateway's state folder, one JSON file each, so
// that starting a new one, a reload or a restart of the gateway loses none.
// Files are owner-only and replaced whole: a crash leaves the old or the new
// content.

import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { ChatError } from './errors.mjs';

const ID = /^[A-Za-z0-9_-]{8,64}$/;
const TITLE_CHARS = 60;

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

export class ConversationStore {
  constructor(folder) {
    this.folder = folder;
    // Two changes within one millisecond still keep their order.
    this.lastStamp = 0;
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

  // Newest first, by the last change.
  list() {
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
      entries.push({ id, title: value.title, created: value.created, updated: value.updated, stamp: Number(value.stamp) || 0, messages: value.messages.length });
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
      messages: messages.map((m) => ({ role: m.role, content: m.content })),
    };
    fs.mkdirSync(this.folder, { recursive: true, mode: 0o700 });
    const temporary = path.join(this.folder, `.${id}.${process.pid}.${crypto.randomBytes(4).toString('hex')}.tmp`);
    try {
      fs.writeFileSync(temporary, JSON.stringify(value), { mode: 0o600, flag: 'wx' });
      fs.renameSync(temporary, file);
    } catch (error) {
      fs.rmSync(temporary, { force: true });
      throw error;
    }
    return value;
  }

  remove(id) {
    try {
      fs.unlinkSync(this.file(id));
      return true;
    } catch (error) {
      if (error.code === 'ENOENT') return false;
      throw error;
    }
  }
}
