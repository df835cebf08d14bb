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

// The token of the address is kept for the API calls (besides the cookie the
// gateway set) and taken out of the address bar and the history.
const params = new URLSearchParams(location.search);
const token = params.get('token') || '';
if (params.has('token')) {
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

function save() {
  try {
    sessionStorage.setItem(STORE_KEY, JSON.stringify(conversation));
  } catch {
    // storage full or off: the conversation lives in the page only
  }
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

// --- Header: the model and the agent.
const headers = () => (token ? { Authorization: `Bearer ${token}` } : {});

async function loadInfo() {
  try {
    const response = await fetch('/api/info', { headers: headers(), credentials: 'same-origin' });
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
      headers: { 'Content-Type': 'application/json', Accept: 'text/event-stream', ...headers() },
      credentials: 'same-origin',
      body: JSON.stringify({ messages: conversation, stream: true }),
      signal: controller.signal,
    });
    if (!response.ok) {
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
          reply += data.text;
          if (!frame) frame = requestAnimationFrame(paint);
        } else if (name === 'error') {
          failure = data.error;
        }
      });
    }
  } catch (error) {
    if (!controller.signal.aborted) failure = `the connection to the gateway broke off (${error.message})`;
  }
  if (frame) cancelAnimationFrame(frame);
  setRunning(null);
  if (started !== epoch) return;
  answer.classList.remove('pending');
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
  scrollDown(false);
  input.focus();
}

form.addEventListener('submit', (event) => {
  event.preventDefault();
  const text = input.value.trim();
  if (text === '' || running) return;
  input.value = '';
  autoSize();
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
input.addEventListener('input', autoSize);

stopButton.addEventListener('click', () => {
  if (running) running.abort();
  input.focus();
});

$('new-chat').addEventListener('click', () => {
  if (running) running.abort();
  epoch += 1;
  conversation = [];
  save();
  showConversation();
  input.focus();
});

showConversation();
updateSendState();
loadInfo();
input.focus();
