// The web chat: sends the conversation to /api/chat, shows the answer as it
// streams in, and renders it as Markdown. Raw HTML in an answer is shown as
// text, and the rendered result is sanitised before it enters the page. An
// answer that breaks off stays where it was, marked, with a way to ask
// again; a gateway that restarts is waited for without losing anything.

import { Marked } from '/assets/vendor/marked.js';
import DOMPurify from '/assets/vendor/purify.js';
import { chooseLanguage, fill } from '/assets/language.js';
import TEXTS from '/assets/texts.js';

// --- The language: the first of the browser's languages the chat has (the
// chat window hands the desktop's languages to its web view), else English.
// The gateway made the page in the language of Accept-Language already;
// this sets it again in case the two differ.
const language = chooseLanguage(navigator.languages?.length ? navigator.languages : [navigator.language], Object.keys(TEXTS));
const { dir: direction, texts } = TEXTS[language];
const numbers = new Intl.NumberFormat(language);

function t(key, ...values) {
  return fill(texts[key] ?? TEXTS.en.texts[key] ?? key, ...values);
}

// A reason written to follow "…: " opens a sentence of its own elsewhere.
function sentence(text) {
  return text.charAt(0).toLocaleUpperCase(language) + text.slice(1);
}

document.documentElement.lang = language;
document.documentElement.dir = direction;
for (const element of document.querySelectorAll('[data-text]')) element.textContent = t(element.dataset.text);
for (const attribute of ['title', 'placeholder', 'aria-label']) {
  for (const element of document.querySelectorAll(`[data-text-${attribute}]`)) {
    element.setAttribute(attribute, t(element.getAttribute(`data-text-${attribute}`)));
  }
}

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
    const label = document.createElement('span');
    const named = /(?:^|\s)language-(\S+)/.exec(pre.querySelector('code')?.className || '');
    label.textContent = named ? named[1] : t('Code');
    head.append(label);
    wrap.append(head, pre);
    const copy = document.createElement('button');
    copy.type = 'button';
    copy.className = 'copy';
    copy.textContent = t('Copy');
    copy.addEventListener('click', async () => {
      try {
        await navigator.clipboard.writeText(pre.innerText);
        copy.textContent = t('Copied');
      } catch {
        copy.textContent = t('CopyFailed');
      }
      setTimeout(() => { copy.textContent = t('Copy'); }, 1500);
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

// --- Conversation state, kept for the tab's life so a reload keeps it. An
// answer that broke off keeps its text and, in "cut", the code of what cut
// it; the gateway keeps that mark too.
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

// An answer's text lives in a child of its own, so that the mark of an
// answer cut off can sit beside it while the text is drawn again.
function textOf(answer) {
  return answer.querySelector(':scope > .text');
}

function addMessage(kind, text) {
  empty.hidden = true;
  const element = document.createElement('div');
  element.className = `msg ${kind}`;
  // Each message keeps its own direction: an Arabic answer reads right to
  // left in an English page and the other way round.
  element.dir = 'auto';
  if (kind === 'assistant') {
    const body = document.createElement('div');
    body.className = 'text';
    element.append(body);
    renderMarkdown(body, text);
  } else {
    element.textContent = text;
  }
  log.append(element);
  return element;
}

// --- Why an answer failed. English readers get the gateway's own words,
// which name the provider and the limit; other readers get the reason in
// their language and the gateway's words beside it, marked as English.
const REASONS = Object.freeze({
  ERR_CONNECTION_LOST: 'ConnectionLost',
  ERR_UNANSWERED: 'NotAnswered',
  ERR_PROVIDER: 'ProviderFailed',
  ERR_PROVIDER_TIMEOUT: 'ProviderTimeout',
  ERR_PROVIDER_RATE_LIMITED: 'ProviderBusy',
  ERR_PROVIDER_STREAM_ERROR: 'ProviderError',
  ERR_CONVERSATION_STORE_FULL: 'StoreFull',
  ERR_CONVERSATION_TOO_LARGE: 'TooLarge',
  ERR_MODEL_NOT_FOUND: 'ModelNotFound',
  ERR_NO_MODEL_CONFIGURED: 'NoModelChosen',
  ERR_INTERNAL: 'GatewayFailed',
});

function ownWords(failure) {
  return language === 'en' && failure.message ? failure.message : null;
}

function reasonOf(failure) {
  if (ownWords(failure)) return failure.message;
  if (REASONS[failure.code]) return t(REASONS[failure.code]);
  return failure.status ? t('GatewayStatus', failure.status) : t('GatewayFailed');
}

function gatewayWords(failure) {
  if (!failure.message || ownWords(failure)) return null;
  const line = document.createElement('p');
  line.className = 'detail';
  const words = document.createElement('span');
  words.lang = 'en';
  words.dir = 'auto';
  words.textContent = failure.message;
  const [before, after] = t('GatewaySays', '\u0000').split('\u0000');
  line.append(before, words, after ?? '');
  return line;
}

// Only the last turn can be asked again: its button goes once another turn
// begins, while the mark stays on the answer it belongs to.
function settleFailures() {
  for (const button of [...log.querySelectorAll('.retry')]) button.remove();
  for (const element of [...log.querySelectorAll('.failed-turn')]) element.classList.remove('failed-turn');
}

function retryButton() {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'retry';
  button.textContent = t('TryAgain');
  button.addEventListener('click', tryAgain);
  return button;
}

// The answer that broke off stays where it is, with what cut it.
function markCut(answer, failure, last) {
  answer.classList.add('cut');
  if (last) answer.classList.add('failed-turn');
  const note = document.createElement('div');
  note.className = 'cut-note';
  // The page's words, in the page's direction, whichever way the answer reads.
  note.dir = direction;
  const why = document.createElement('p');
  why.className = 'why';
  why.textContent = t('CutOff', reasonOf(failure));
  note.append(why);
  const words = gatewayWords(failure);
  if (words) note.append(words);
  if (last) note.append(retryButton());
  answer.append(note);
  return note;
}

// A turn that failed before any text came: the reason in the place of the
// answer, and the button to ask again below it. An answer lost on the way
// (the connection, or the gateway, went away) is said to be cut off, as one
// that had begun would be; a refusal is said as it is.
const LOST = new Set(['ERR_CONNECTION_LOST', 'ERR_UNANSWERED']);

function showUnanswered(failure, last) {
  const said = LOST.has(failure.code) ? t('CutOff', reasonOf(failure)) : ownWords(failure) ?? sentence(reasonOf(failure));
  const element = addMessage('error', said);
  element.classList.add('failed-turn');
  const words = gatewayWords(failure);
  if (words) element.append(words);
  if (last) {
    const row = document.createElement('div');
    row.className = 'msg retry-row failed-turn';
    row.append(retryButton());
    log.append(row);
  }
  return element;
}

function showConversation() {
  for (const element of [...log.querySelectorAll('.msg')]) element.remove();
  empty.hidden = conversation.length > 0;
  conversation.forEach((message, index) => {
    const element = addMessage(message.role, message.content);
    if (message.role === 'assistant' && message.cut) {
      markCut(element, { code: message.cut }, index === conversation.length - 1);
    }
  });
  // A question without its answer: the page or the gateway went away while
  // it was asked. It can be asked again as it is.
  if (conversation.at(-1)?.role === 'user') showUnanswered({ code: 'ERR_UNANSWERED' }, true);
  scrollDown(true);
}

// --- The session: once it has ended (its cookie expired, or the gateway
// got a new token) every call is refused, and only the chat window can open
// the chat again. Said once in the conversation, where errors are shown,
// rather than as one failure after the other.
let sessionNotice = null;

function sessionEnded() {
  $('model').textContent = t('NotSignedIn');
  if (sessionNotice?.isConnected) {
    // Moved below the latest message, where the user looks after a refusal.
    log.append(sessionNotice);
  } else {
    sessionNotice = addMessage('error', t('SessionEnded'));
    sessionNotice.classList.add('session-ended');
  }
  announce(t('SessionEnded'));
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
    $('model').textContent = info.modelName || info.model || t('NoModel');
    $('model').title = info.model || '';
    $('agent').textContent = info.agent ? t('Agent', info.agent) : t('NoAgent');
    if (info.agent) $('empty-title').textContent = t('AgentReady', info.agent);
    document.title = info.agent ? `${info.agent} · ${info.modelName || info.model}` : t('Title');
  } catch (error) {
    $('model').textContent = t('Unreachable');
    if (error instanceof TypeError) watchGateway();
  }
}

// --- While the gateway is away (the chat window restarts it, or it was
// ended), the page says so, keeps everything, and asks the gateway's open
// health check, less often the longer it waits, until it answers. It gives
// up after a while and offers to look again; the page is never reloaded.
const gatewayNotice = $('gateway-notice');
const gatewayNoticeText = $('gateway-notice-text');
const checkAgain = $('check-again');
const BACK_OFF_MS = [500, 1000, 2000, 3000, 5000];
const GIVE_UP_MS = 3 * 60 * 1000;
const HEALTH_TIMEOUT_MS = 4000;
let away = false;
let watching = null;

const pause = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

async function gatewayAnswers() {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), HEALTH_TIMEOUT_MS);
  try {
    const response = await fetch('/health', { cache: 'no-store', credentials: 'same-origin', signal: controller.signal });
    return response.ok;
  } catch {
    return false;
  } finally {
    clearTimeout(timer);
  }
}

function showGatewayNotice(key, offerCheck) {
  gatewayNoticeText.textContent = t(key);
  checkAgain.hidden = !offerCheck;
  gatewayNotice.hidden = false;
  announce(t(key));
}

function watchGateway() {
  watching ??= (async () => {
    if (await gatewayAnswers()) return;
    away = true;
    updateSendState();
    showGatewayNotice('Restarting', false);
    const since = performance.now();
    for (let attempt = 0; performance.now() - since < GIVE_UP_MS; attempt += 1) {
      await pause(BACK_OFF_MS[Math.min(attempt, BACK_OFF_MS.length - 1)]);
      if (await gatewayAnswers()) {
        away = false;
        gatewayNotice.hidden = true;
        updateSendState();
        announce(t('Back'));
        loadInfo();
        return;
      }
    }
    showGatewayNotice('StillAway', true);
  })().finally(() => { watching = null; });
  return watching;
}

checkAgain.addEventListener('click', () => {
  checkAgain.hidden = true;
  gatewayNoticeText.textContent = t('Restarting');
  input.focus();
  watchGateway();
});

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

// While the gateway is away the message waits in the box: sending it would
// only fail.
function updateSendState() {
  sendButton.disabled = input.value.trim() === '' || away;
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

// Tells screen readers a finished answer, a notice or a failure once. The
// region is emptied first so the same text twice is still announced twice;
// the text arrives as a new paragraph, which every engine reports as an
// addition. What comes within one frame (an answer cut off and the notice
// that the gateway is away) is said as one, so nothing is read twice.
let toAnnounce = [];

function announce(text) {
  if (toAnnounce.length === 0) {
    announcer.replaceChildren();
    requestAnimationFrame(() => {
      const line = document.createElement('p');
      line.textContent = toAnnounce.join(' ');
      toAnnounce = [];
      announcer.append(line);
    });
  }
  toAnnounce.push(text);
}

function showError(message) {
  addMessage('error', message);
  announce(message);
  scrollDown(true);
  reportToHost(message);
}

// The answer has not begun: after a moment the page says how long it has
// waited, and, once the gateway has said so, for which provider and until
// when. Said to screen readers once, when it first shows.
const WAITING_SHOWN_AFTER_MS = 2000;

function waitingNotice(answer, since) {
  let provider = null;
  let limit = null;
  let said = false;
  const show = () => {
    const elapsed = performance.now() - since;
    if (provider === null && elapsed < WAITING_SHOWN_AFTER_MS) return;
    const seconds = numbers.format(Math.floor(elapsed / 1000));
    let line = provider ? t('WaitingFor', provider, seconds) : t('Waiting', seconds);
    if (limit) line += ` ${t('GivenUpAfter', numbers.format(limit))}`;
    answer.classList.add('waiting');
    textOf(answer).textContent = line;
    if (!said) {
      said = true;
      announce(line);
    }
  };
  const timer = setInterval(show, 1000);
  return {
    told(data) {
      provider = data.provider || provider;
      limit = data.limitSeconds || limit;
      show();
    },
    end() {
      clearInterval(timer);
      answer.classList.remove('waiting');
    },
  };
}

// Sends the conversation, whose last message is the user's `text`; with
// `again`, that question is already there and is asked once more.
async function send(text, { again = false } = {}) {
  if (!conversationId) conversationId = newConversationId();
  settleFailures();
  if (!again) {
    conversation.push({ role: 'user', content: text });
    save();
    addMessage('user', text);
  }
  const answer = addMessage('assistant', '');
  const body = textOf(answer);
  answer.classList.add('pending');
  answer.setAttribute('aria-busy', 'true');
  scrollDown(true);

  const controller = new AbortController();
  const started = epoch;
  setRunning(controller);
  const waiting = waitingNotice(answer, performance.now());
  let reply = '';
  let failure = null;
  let ended = false;
  let finished = false;
  let frame = 0;
  const paint = () => {
    frame = 0;
    const follow = nearBottom();
    renderMarkdown(body, reply);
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
      failure = { code: null, message: null, status: response.status };
      try {
        const refusal = await response.json();
        failure.code = refusal.code ?? null;
        failure.message = refusal.error ?? null;
      } catch {
        // not JSON: the status says it
      }
    } else {
      await readEvents(response, (name, data) => {
        if (name === 'delta') {
          if (reply === '') waiting.end();
          reply += data.text;
          if (!frame) frame = requestAnimationFrame(paint);
        } else if (name === 'error') {
          failure = { code: data.code ?? null, message: data.error ?? null, status: data.status ?? null };
        } else if (name === 'done') {
          finished = true;
        } else if (name === 'waiting' && reply === '') {
          waiting.told(data);
        }
      });
      // A stream that ends without saying how was cut on the way.
      if (!finished && !failure && !controller.signal.aborted) failure = { code: 'ERR_CONNECTION_LOST' };
    }
  } catch (error) {
    if (!controller.signal.aborted) failure = { code: 'ERR_CONNECTION_LOST', message: null };
  }
  waiting.end();
  if (frame) cancelAnimationFrame(frame);
  setRunning(null);
  if (started !== epoch) return;
  answer.classList.remove('pending');
  answer.removeAttribute('aria-busy');
  if (reply !== '') {
    renderMarkdown(body, reply);
    conversation.push(failure ? { role: 'assistant', content: reply, cut: failure.code ?? 'ERR_INTERNAL' } : { role: 'assistant', content: reply });
    save();
    if (failure) {
      const note = markCut(answer, failure, true);
      announce(note.querySelector('.why').textContent);
      if (failure.message) reportToHost(failure.message);
    } else {
      announce(body.innerText);
    }
  } else {
    answer.remove();
    if (failure) {
      const shown = showUnanswered(failure, true);
      announce(shown.textContent);
      reportToHost(failure.message ?? shown.textContent);
    }
  }
  if (controller.signal.aborted) addMessage('stopped-note', t('Stopped'));
  if (ended) sessionEnded();
  if (failure?.code === 'ERR_CONNECTION_LOST') watchGateway();
  scrollDown(Boolean(failure));
  input.focus();
}

// Asks the last question again in place of the answer that failed; what
// is in the message box stays there.
function tryAgain() {
  if (running || away) return;
  if (conversation.at(-1)?.role === 'assistant' && conversation.at(-1).cut) conversation.pop();
  const question = conversation.at(-1);
  if (question?.role !== 'user') return;
  for (const element of [...log.querySelectorAll('.failed-turn')]) element.remove();
  save();
  // The button goes with the failure: the keyboard goes to the message box.
  input.focus();
  send(question.content, { again: true });
}

form.addEventListener('submit', (event) => {
  event.preventDefault();
  const text = input.value.trim();
  if (text === '' || running || away) return;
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

const whenFormat = new Intl.DateTimeFormat(language, { dateStyle: 'medium', timeStyle: 'short' });

async function api(path, options = {}) {
  let response;
  try {
    response = await fetch(path, { credentials: 'same-origin', ...options });
  } catch {
    watchGateway();
    throw new Error(t('ConnectionLost'));
  }
  if (response.status === 401) {
    sessionEnded();
    throw new Error(t('SessionGone'));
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
  title.dir = 'auto';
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
  remove.textContent = t('Delete');
  remove.setAttribute('aria-label', t('DeleteNamed', entry.title));
  remove.addEventListener('click', async () => {
    if (!remove.classList.contains('confirm')) {
      remove.classList.add('confirm');
      remove.textContent = t('DeleteConfirm');
      remove.setAttribute('aria-label', t('DeleteConfirmNamed', entry.title));
      return;
    }
    try {
      await api(`/api/conversations/${encodeURIComponent(entry.id)}`, { method: 'DELETE' });
    } catch (error) {
      historyNote.hidden = false;
      historyNote.textContent = t('DeleteFailed', error.message);
      return;
    }
    if (entry.id === conversationId) startConversation(null, []);
    await loadHistory();
    historyButton.focus();
  });
  remove.addEventListener('blur', () => {
    remove.classList.remove('confirm');
    remove.textContent = t('Delete');
    remove.setAttribute('aria-label', t('DeleteNamed', entry.title));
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
    historyNote.textContent = t('ListFailed', error.message);
    return;
  }
  historyList.replaceChildren(...entries.map(historyEntry));
  historyList.removeAttribute('aria-busy');
  historyNote.hidden = entries.length > 0;
  historyNote.textContent = t('NoConversations');
}

// A message as the page keeps it: a cut mark only on an answer.
function keptMessage(message) {
  const kept = { role: message.role, content: message.content };
  if (message.role === 'assistant' && typeof message.cut === 'string') kept.cut = message.cut;
  return kept;
}

async function openConversation(id) {
  try {
    const response = await api(`/api/conversations/${encodeURIComponent(id)}`);
    if (response.status === 404) {
      await loadHistory();
      return;
    }
    const value = await response.json();
    startConversation(id, value.messages.filter((m) => m && typeof m.content === 'string').map(keptMessage));
  } catch (error) {
    historyNote.hidden = false;
    historyNote.textContent = t('OpenFailed', error.message);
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

// "#conversation=<id>" opens that conversation: the desktop program's status
// icon and notifications point the window there.
function openConversationOfAddress() {
  const wanted = new URLSearchParams(location.hash.slice(1)).get('conversation');
  if (!wanted) return;
  history.replaceState(null, '', location.pathname + location.search);
  openConversation(wanted);
}
window.addEventListener('hashchange', openConversationOfAddress);
openConversationOfAddress();
