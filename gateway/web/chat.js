// The web chat: sends the conversation to /api/chat, shows the answer as it
// streams in, and renders it as Markdown. Raw HTML in an answer is shown as
// text, and the rendered result is sanitised before it enters the page.

import { Marked } from '/assets/vendor/marked.js';
import DOMPurify from '/assets/vendor/purify.js';

const $ = (id) => document.getElementById(id);
const log = $('log');
const scroller = $('scroller');
const input = $('input');
const form = $('form');
const sendButton = $('send');
const stopButton = $('stop');
const empty = $('empty');
const announcer = $('announce');

const STORE_KEY = 'kestrune.conversation';
// The page's own state for the tab's life: a reload (the chat window does
// one whenever the gateway comes back) finds the message being typed, the
// place the user had scrolled to and the conversation it belongs to.
const DRAFT_KEY = 'kestrune.draft';
const SCROLL_KEY = 'kestrune.scroll';
const ID_KEY = 'kestrune.conversationId';

// The page's own requests show the session cookie the gateway set when the
// chat was opened. A code the gateway did not take (it serves the page to a
// browser that has a session anyway), or a token of an old address, is
// still taken out of the address bar and the history.
const params = new URLSearchParams(location.search);
if (params.has('code') || params.has('token')) {
  params.delete('code');
  params.delete('token');
  const rest = params.toString();
  history.replaceState(null, '', location.pathname + (rest ? `?${rest}` : '') + location.hash);
}

function escapeHtml(text) {
  return text.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
}

const markdown = new Marked({ gfm: true, breaks: false });
markdown.use({ renderer: { html: (token) => escapeHtml(token.text) } });

// Links open outside the chat so the conversation stays where it is.
DOMPurify.addHook('afterSanitizeAttributes', (node) => {
  if (node.tagName === 'A' && node.hasAttribute('href')) {
    node.setAttribute('target', '_blank');
    node.setAttribute('rel', 'noopener noreferrer');
  }
});

function renderMarkdown(element, text) {
  element.innerHTML = DOMPurify.sanitize(markdown.parse(text), { USE_PROFILES: { html: true } });
  for (const pre of element.querySelectorAll('pre')) {
    const wrap = document.createElement('div');
    wrap.className = 'codeblock';
    pre.replaceWith(wrap);
    const head = document.createElement('div');
    head.className = 'codehead';
    const language = document.createElement('span');
    const named = /(?:^|\s)language-(\S+)/.exec(pre.querySelector('code')?.className || '');
    language.textContent = named ? named[1] : 'code';
    head.append(language);
    wrap.append(head, pre);
    const copy = document.createElement('button');
    copy.type = 'button';
    copy.className = 'copy';
    copy.textContent = 'Copy';
    copy.addEventListener('click', async () => {
      try {
        await navigator.clipboard.writeText(pre.innerText);
        copy.textContent = 'Copied';
      } catch {
        copy.textContent = 'Copy failed';
      }
      setTimeout(() => { copy.textContent = 'Copy'; }, 1500);
    });
    head.append(copy);
  }
}

// --- Inside the chat window program: greet it once, and tell it about
// provider errors through its native object.
const host = window.chrome && window.chrome.webview;
if (host) {
  try {
    host.postMessage(JSON.stringify({ cmd: 'hello' }));
  } catch {
    // the host is gone; the page works on its own
  }
}

function reportToHost(message) {
  if (!host) return;
  try {
    const result = host.hostObjects.NativeObj.Fun_Log(JSON.stringify({ source: 'kestrune', error: message }));
    if (result && typeof result.catch === 'function') result.catch(() => {});
  } catch {
    // no native object: nothing to report to
  }
}

// --- Conversation state, kept for the tab's life so a reload keeps it.
let conversation = [];
try {
  const saved = JSON.parse(sessionStorage.getItem(STORE_KEY) || '[]');
  if (Array.isArray(saved)) conversation = saved.filter((m) => m && typeof m.content === 'string');
} catch {
  conversation = [];
}

function remember(key, value) {
  try {
    if (value === null) sessionStorage.removeItem(key);
    else sessionStorage.setItem(key, value);
  } catch {
    // storage full or off: the value lives in the page only
  }
}

function recall(key) {
  try {
    return sessionStorage.getItem(key);
  } catch {
    return null;
  }
}

// The gateway keeps each conversation under this id; made at the first
// message so an empty one is never listed.
let conversationId = recall(ID_KEY);

function newConversationId() {
  if (crypto.randomUUID) return crypto.randomUUID();
  return Array.from(crypto.getRandomValues(new Uint8Array(16)), (b) => b.toString(16).padStart(2, '0')).join('');
}

function save() {
  remember(STORE_KEY, JSON.stringify(conversation));
  remember(ID_KEY, conversationId);
}

function nearBottom() {
  return scroller.scrollHeight - scroller.scrollTop - scroller.clientHeight < 80;
}

function scrollDown(force) {
  if (force || nearBottom()) scroller.scrollTop = scroller.scrollHeight;
}

function addMessage(kind, text) {
  empty.hidden = true;
  const element = document.createElement('div');
  element.className = `msg ${kind}`;
  // Each message keeps its own direction: an Arabic answer reads right to
  // left in an English page and the other way round.
  element.dir = 'auto';
  if (kind === 'assistant') renderMarkdown(element, text);
  else element.textContent = text;
  log.append(element);
  return element;
}

function showConversation() {
  for (const element of [...log.querySelectorAll('.msg')]) element.remove();
  empty.hidden = conversation.length > 0;
  for (const message of conversation) addMessage(message.role, message.content);
  scrollDown(true);
}

// --- The session: once it has ended (its cookie expired, or the gateway
// got a new token) every call is refused, and only the chat window can open
// the chat again. Said once in the conversation, where errors are shown,
// rather than as one failure after the other.
const SESSION_ENDED = 'This chat is no longer signed in to the gateway. Open the chat again from the chat window, ' +
  'or with its "open in browser" command.';
let sessionNotice = null;

function sessionEnded() {
  $('model').textContent = 'Not signed in';
  if (sessionNotice?.isConnected) {
    // Moved below the latest message, where the user looks after a refusal.
    log.append(sessionNotice);
  } else {
    sessionNotice = addMessage('error', SESSION_ENDED);
    sessionNotice.classList.add('session-ended');
  }
  announce(SESSION_ENDED);
  scrollDown(true);
}

// --- Header: the model and the agent.
async function loadInfo() {
  try {
    const response = await fetch('/api/info', { credentials: 'same-origin' });
    if (response.status === 401) {
      sessionEnded();
      return;
    }
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    const info = await response.json();
    $('model').textContent = info.modelName || info.model || 'No model chosen';
    $('model').title = info.model || '';
    $('agent').textContent = info.agent ? `Agent: ${info.agent}` : 'No agent';
    if (info.agent) $('empty-title').textContent = `${info.agent} is ready`;
    document.title = info.agent ? `${info.agent} · ${info.modelName || info.model}` : 'Kestrune chat';
  } catch {
    $('model').textContent = 'Gateway not reachable';
  }
}

// --- Sending and streaming.
let running = null;
// Changes with every new conversation, so an answer that ends after the
// user started over does not land in the new one.
let epoch = 0;

function setRunning(controller) {
  running = controller;
  sendButton.hidden = controller !== null;
  stopButton.hidden = controller === null;
  updateSendState();
}

function updateSendState() {
  sendButton.disabled = input.value.trim() === '';
}

// Reads Server-Sent Events from the response and calls onEvent(name, data).
async function readEvents(response, onEvent) {
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let buffer = '';
  for (;;) {
    const { value, done } = await reader.read();
    if (done) break;
    buffer += decoder.decode(value, { stream: true });
    let end;
    while ((end = buffer.indexOf('\n\n')) >= 0) {
      const block = buffer.slice(0, end);
      buffer = buffer.slice(end + 2);
      let name = 'message';
      const data = [];
      for (const line of block.split('\n')) {
        if (line.startsWith('event:')) name = line.slice(6).trim();
        else if (line.startsWith('data:')) data.push(line.slice(5).replace(/^ /, ''));
      }
      if (data.length > 0) onEvent(name, JSON.parse(data.join('\n')));
    }
  }
}

// The provider has not begun to answer yet: the turn is alive, and says
// how long it has waited and when it will give up.
function showWaiting(answer, data) {
  answer.classList.add('waiting');
  answer.textContent = `Waiting for ${data.provider || 'the provider'} to answer… ${Math.round(data.seconds)} s ` +
    `(given up after ${data.limitSeconds} s)`;
}

// Tells screen readers a finished answer (or a failure) once. The region is
// emptied first so the same text twice is still announced twice; the text
// arrives as a new paragraph, which every engine reports as an addition.
function announce(text) {
  announcer.replaceChildren();
  requestAnimationFrame(() => {
    const line = document.createElement('p');
    line.textContent = text;
    announcer.append(line);
  });
}

function showError(message) {
  addMessage('error', message);
  announce(message);
  scrollDown(true);
  reportToHost(message);
}

async function send(text) {
  if (!conversationId) conversationId = newConversationId();
  conversation.push({ role: 'user', content: text });
  save();
  addMessage('user', text);
  const answer = addMessage('assistant', '');
  answer.classList.add('pending');
  answer.setAttribute('aria-busy', 'true');
  scrollDown(true);

  const controller = new AbortController();
  const started = epoch;
  setRunning(controller);
  let reply = '';
  let failure = null;
  let ended = false;
  let frame = 0;
  const paint = () => {
    frame = 0;
    const follow = nearBottom();
    renderMarkdown(answer, reply);
    scrollDown(follow);
  };
  try {
    const response = await fetch('/api/chat', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Accept: 'text/event-stream' },
      credentials: 'same-origin',
      body: JSON.stringify({ messages: conversation, stream: true, conversation: conversationId }),
      signal: controller.signal,
    });
    if (response.status === 401) {
      ended = true;
    } else if (!response.ok) {
      let message = `the gateway answered HTTP ${response.status}`;
      try {
        message = (await response.json()).error || message;
      } catch {
        // not JSON: the status says it
      }
      failure = message;
    } else {
      await readEvents(response, (name, data) => {
        if (name === 'delta') {
          answer.classList.remove('waiting');
          reply += data.text;
          if (!frame) frame = requestAnimationFrame(paint);
        } else if (name === 'error') {
          failure = data.error;
        } else if (name === 'waiting' && reply === '') {
          showWaiting(answer, data);
        }
      });
    }
  } catch (error) {
    if (!controller.signal.aborted) failure = `the connection to the gateway broke off (${error.message})`;
  }
  if (frame) cancelAnimationFrame(frame);
  setRunning(null);
  if (started !== epoch) return;
  answer.classList.remove('pending', 'waiting');
  answer.removeAttribute('aria-busy');
  if (reply !== '') {
    renderMarkdown(answer, reply);
    if (!failure) announce(answer.innerText);
    conversation.push({ role: 'assistant', content: reply });
    save();
  } else {
    answer.remove();
  }
  if (controller.signal.aborted) {
    addMessage('stopped-note', 'Stopped');
  }
  if (failure) showError(failure);
  if (ended) sessionEnded();
  scrollDown(false);
  input.focus();
}

form.addEventListener('submit', (event) => {
  event.preventDefault();
  const text = input.value.trim();
  if (text === '' || running) return;
  input.value = '';
  autoSize();
  remember(DRAFT_KEY, null);
  // The send button hides while the answer runs: the keyboard stays in the
  // message box instead of being lost with it.
  input.focus();
  send(text);
});

input.addEventListener('keydown', (event) => {
  // Escape stops a running answer from the message box.
  if (event.key === 'Escape' && running) {
    event.preventDefault();
    running.abort();
    return;
  }
  if (event.key === 'Enter' && !event.shiftKey && !event.isComposing) {
    event.preventDefault();
    form.requestSubmit();
  }
});

function autoSize() {
  input.style.height = 'auto';
  input.style.height = `${input.scrollHeight}px`;
  updateSendState();
}
input.addEventListener('input', () => {
  autoSize();
  remember(DRAFT_KEY, input.value === '' ? null : input.value);
});

let scrollFrame = 0;
scroller.addEventListener('scroll', () => {
  if (scrollFrame) return;
  scrollFrame = requestAnimationFrame(() => {
    scrollFrame = 0;
    remember(SCROLL_KEY, String(Math.round(scroller.scrollTop)));
  });
});

stopButton.addEventListener('click', () => {
  if (running) running.abort();
  input.focus();
});

// Starting over keeps the previous conversation: the gateway has it, and
// the list below opens it again.
function startConversation(id, messages) {
  if (running) running.abort();
  epoch += 1;
  conversationId = id;
  conversation = messages;
  save();
  remember(SCROLL_KEY, null);
  showConversation();
}

$('new-chat').addEventListener('click', () => {
  startConversation(null, []);
  if (!historyPanel.hidden) loadHistory();
  input.focus();
});

// --- Earlier conversations.
const historyButton = $('history');
const historyPanel = $('history-panel');
const historyList = $('history-list');
const historyNote = $('history-note');

const whenFormat = new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'short' });

async function api(path, options = {}) {
  const response = await fetch(path, { credentials: 'same-origin', ...options });
  if (response.status === 401) {
    sessionEnded();
    throw new Error('the session has ended');
  }
  if (!response.ok && response.status !== 404) throw new Error(`HTTP ${response.status}`);
  return response;
}

function historyEntry(entry) {
  const item = document.createElement('li');
  if (entry.id === conversationId) item.classList.add('current');
  const open = document.createElement('button');
  open.type = 'button';
  open.className = 'open';
  if (entry.id === conversationId) open.setAttribute('aria-current', 'true');
  const title = document.createElement('span');
  title.className = 'title';
  title.textContent = entry.title;
  const when = document.createElement('span');
  when.className = 'when';
  const updated = new Date(entry.updated);
  when.textContent = Number.isNaN(updated.getTime()) ? '' : whenFormat.format(updated);
  open.append(title, when);
  open.addEventListener('click', () => openConversation(entry.id));

  // Deleting asks once more on the same button, so a slip of the mouse
  // loses nothing.
  const remove = document.createElement('button');
  remove.type = 'button';
  remove.className = 'delete';
  remove.textContent = 'Delete';
  remove.setAttribute('aria-label', `Delete "${entry.title}"`);
  remove.addEventListener('click', async () => {
    if (!remove.classList.contains('confirm')) {
      remove.classList.add('confirm');
      remove.textContent = 'Delete for good?';
      remove.setAttribute('aria-label', `Delete "${entry.title}" for good?`);
      return;
    }
    try {
      await api(`/api/conversations/${encodeURIComponent(entry.id)}`, { method: 'DELETE' });
    } catch (error) {
      historyNote.hidden = false;
      historyNote.textContent = `The conversation was not deleted (${error.message}).`;
      return;
    }
    if (entry.id === conversationId) startConversation(null, []);
    await loadHistory();
    historyButton.focus();
  });
  remove.addEventListener('blur', () => {
    remove.classList.remove('confirm');
    remove.textContent = 'Delete';
    remove.setAttribute('aria-label', `Delete "${entry.title}"`);
  });
  item.append(open, remove);
  return item;
}

async function loadHistory() {
  // Entries shown from an earlier opening are replaced when the answer
  // comes; until then the list says it is being brought up to date.
  historyList.setAttribute('aria-busy', 'true');
  let entries;
  try {
    const response = await api('/api/conversations');
    entries = (await response.json()).conversations || [];
  } catch (error) {
    historyList.replaceChildren();
    historyList.removeAttribute('aria-busy');
    historyNote.hidden = false;
    historyNote.textContent = `The list could not be loaded (${error.message}).`;
    return;
  }
  historyList.replaceChildren(...entries.map(historyEntry));
  historyList.removeAttribute('aria-busy');
  historyNote.hidden = entries.length > 0;
  historyNote.textContent = 'No saved conversations yet.';
}

async function openConversation(id) {
  try {
    const response = await api(`/api/conversations/${encodeURIComponent(id)}`);
    if (response.status === 404) {
      await loadHistory();
      return;
    }
    const value = await response.json();
    startConversation(id, value.messages.filter((m) => m && typeof m.content === 'string'));
  } catch (error) {
    historyNote.hidden = false;
    historyNote.textContent = `The conversation could not be opened (${error.message}).`;
    return;
  }
  showHistory(false);
  input.focus();
}

function showHistory(show) {
  historyPanel.hidden = !show;
  historyButton.setAttribute('aria-expanded', String(show));
  if (show) loadHistory();
}

historyButton.addEventListener('click', () => showHistory(historyPanel.hidden));
historyPanel.addEventListener('keydown', (event) => {
  if (event.key === 'Escape') {
    showHistory(false);
    historyButton.focus();
  }
});

showConversation();
// After a reload: the message being typed and the place scrolled to.
const draft = recall(DRAFT_KEY);
if (draft) {
  input.value = draft;
  autoSize();
} else if (input.value !== '') {
  // Typed while this script was still on its way (a slow first load): no
  // listener saw it, so it is kept now, as any other typing is.
  remember(DRAFT_KEY, input.value);
  autoSize();
}
const scrolled = Number(recall(SCROLL_KEY));
if (recall(SCROLL_KEY) !== null && Number.isFinite(scrolled)) scroller.scrollTop = scrolled;
updateSendState();
loadInfo();
input.focus();
