// The web chat: sends the conversation to /api/chat, shows the answer as it
// streams in, and renders it as Markdown. Raw HTML in an answer is shown as
// text, and the rendered result is sanitised before it enters the page. An
// answer that breaks off stays where it was, marked, with a way to ask
// again; a gateway that restarts is waited for without losing anything.

import { Marked } from '/assets/vendor/marked.js';
import DOMPurify from '/assets/vendor/purify.js';
import { applyTexts, chooseLanguage, fill } from '/assets/language.js';
import TEXTS from '/assets/texts.js';
import { capNotice, capNoticeText } from '/assets/cap_notice.js';

// --- The language: the first of the browser's languages the chat has (the
// chat window hands the desktop's languages to its web view), else English.
// The gateway made the page in the language of Accept-Language already;
// this sets it again in case the two differ.
const language = chooseLanguage(navigator.languages?.length ? navigator.languages : [navigator.language], Object.keys(TEXTS));
const { dir: direction, texts } = TEXTS[language];
const numbers = new Intl.NumberFormat(language);
// Units as the reader's language writes them.
const seconds = new Intl.NumberFormat(language, { style: 'unit', unit: 'second', unitDisplay: 'short', minimumFractionDigits: 1, maximumFractionDigits: 1 });
const kilobytes = new Intl.NumberFormat(language, { style: 'unit', unit: 'kilobyte', unitDisplay: 'short', maximumFractionDigits: 0 });
const megabytes = new Intl.NumberFormat(language, { style: 'unit', unit: 'megabyte', unitDisplay: 'short', maximumFractionDigits: 1 });

// The cost of one answer is mostly a fraction of a cent: below a cent it
// keeps two significant digits ("$0.0042"), below a unit up to four
// decimals, above that the usual two. A free answer shows its real 0.
const moneyFormats = new Map();

function money(value, currency) {
  const digits = value > 0 && value < 0.01 ? { maximumSignificantDigits: 2 }
    : value > 0 && value < 1 ? { minimumFractionDigits: 2, maximumFractionDigits: 4 }
      : { minimumFractionDigits: 2, maximumFractionDigits: 2 };
  const key = `${currency} ${JSON.stringify(digits)}`;
  if (!moneyFormats.has(key)) {
    try {
      moneyFormats.set(key, new Intl.NumberFormat(language, { style: 'currency', currency, ...digits }));
    } catch {
      // A code Intl does not know is written after the plain number.
      const plain = new Intl.NumberFormat(language, digits);
      moneyFormats.set(key, { format: (n) => `${plain.format(n)} ${currency}` });
    }
  }
  return moneyFormats.get(key).format(value);
}

function t(key, ...values) {
  return fill(texts[key] ?? TEXTS.en.texts[key] ?? key, ...values);
}

// A reason written to follow "…: " opens a sentence of its own elsewhere.
function sentence(text) {
  return text.charAt(0).toLocaleUpperCase(language) + text.slice(1);
}

applyTexts(document, language, direction, t);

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

// Images are kept by name only: their bytes would soon fill the tab's
// storage. The page holds them while it lives, and sends them again with
// later questions until then.
function save() {
  remember(STORE_KEY, JSON.stringify(conversation.map((m) => (m.images ? { ...m, images: m.images.map(({ data, ...rest }) => rest) } : m))));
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

// What the answer's call counted and cost: "1,234 → 567 tokens · $0.0042";
// "unpriced" for a model without prices, never a cost of 0; counts the
// provider did not give, reckoned from the text, are marked "≈".
function usageParts(usage) {
  const tokens = document.createElement('span');
  tokens.className = 'reply-tokens';
  const input = numbers.format(usage.input_tokens);
  const output = numbers.format(usage.output_tokens);
  tokens.title = t('ReplyTokensTip', input, output);
  if (usage.estimated) {
    tokens.classList.add('estimated');
    const mark = document.createElement('span');
    mark.className = 'reply-estimated';
    mark.textContent = '≈';
    mark.setAttribute('aria-hidden', 'true');
    // Screen readers hear the word, not a sign they may skip.
    const word = document.createElement('span');
    word.className = 'sr-only';
    word.textContent = `${t('UsageEstimated')}: `;
    tokens.title += ` (${t('UsageEstimatedNote')})`;
    tokens.append(mark, word);
  }
  tokens.append(t('ReplyTokens', input, output));
  const cost = document.createElement('span');
  cost.className = 'reply-cost';
  if (usage.priced && Number.isFinite(usage.cost)) cost.textContent = money(usage.cost, usage.currency);
  else {
    cost.classList.add('unpriced');
    cost.textContent = t('UsageUnpricedCell');
  }
  return [tokens, cost];
}

// The line under an answer: the model that gave it, the time it took, and
// the tokens and cost of its call.
function replyMeta(answer, message) {
  answer.querySelector(':scope > .reply-meta')?.remove();
  const name = message.modelName || message.model;
  if (!name && !Number.isFinite(message.durationMs) && !message.usage) return;
  const line = document.createElement('div');
  line.className = 'reply-meta';
  line.dir = direction;
  const parts = [];
  if (name) {
    const model = document.createElement('span');
    model.className = 'reply-model';
    model.dir = 'auto';
    model.textContent = name;
    if (message.model) model.title = message.model;
    parts.push(model);
  }
  if (Number.isFinite(message.durationMs)) {
    const time = document.createElement('span');
    time.className = 'reply-time';
    time.textContent = seconds.format(message.durationMs / 1000);
    parts.push(time);
  }
  if (message.usage) parts.push(...usageParts(message.usage));
  parts.forEach((part, index) => {
    if (index > 0) line.append(' · ');
    line.append(part);
  });
  // Above the mark of an answer cut off, which ends the answer.
  const note = answer.querySelector(':scope > .cut-note');
  if (note) note.before(line);
  else answer.append(line);
}

// The files that went with a question, by name.
function fileChips(names) {
  const list = document.createElement('ul');
  list.className = 'msg-files';
  list.setAttribute('aria-label', t('Attachments'));
  for (const name of names) {
    const item = document.createElement('li');
    item.dir = 'auto';
    item.textContent = name;
    list.append(item);
  }
  return list;
}

function addMessage(kind, text, message = null) {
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
    if (message) replyMeta(element, message);
  } else {
    element.textContent = text;
    if (message?.images?.length) element.append(fileChips(message.images.map((image) => image.name || image.type)));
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
  ERR_IMAGE_NOT_SUPPORTED: 'ModelTakesNoImages',
  ERR_IMAGE_TOO_LARGE: 'ImageNotAccepted',
  ERR_INVALID_IMAGE: 'ImageNotAccepted',
  ERR_TOO_MANY_IMAGES: 'ImageNotAccepted',
  ERR_BODY_TOO_LARGE: 'RequestTooLarge',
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
  // A new turn is the user's answer to a paused one as well.
  for (const row of [...log.querySelectorAll('.cap-row')]) row.remove();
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
    const element = addMessage(message.role, message.content, message);
    if (message.role === 'assistant' && message.cut) {
      markCut(element, { code: message.cut }, index === conversation.length - 1);
    }
  });
  // A question without its answer: the page or the gateway went away while
  // it was asked. It can be asked again as it is.
  if (conversation.at(-1)?.role === 'user') showUnanswered({ code: 'ERR_UNANSWERED' }, true);
  scrollDown(true);
  refreshFind();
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

// --- Header: the model and the agent. What the gateway said of the model
// also decides whether images may be attached.
let modelInfo = { images: false, imageBytes: 5 * 1024 * 1024 };

async function loadInfo() {
  try {
    const response = await fetch('/api/info', { credentials: 'same-origin' });
    if (response.status === 401) {
      sessionEnded();
      return;
    }
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    const info = await response.json();
    modelInfo = info;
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
  sendButton.disabled = (input.value.trim() === '' && attached.length === 0) || away || reading > 0;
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
      // The desktop window says it itself: its screen reader does not hear
      // the live regions of the pages it shows.
      if (host) {
        try {
          host.postMessage(JSON.stringify({ cmd: 'announce', text: line.textContent.slice(0, 1000) }));
        } catch {
          // the host is gone; the region still carries it
        }
      }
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

// What the gateway said of an answer: the model, the time it took, and
// what its call counted and cost. Figures only in part are left out
// rather than shown wrong.
function metaOf(data) {
  const meta = {};
  if (typeof data?.model === 'string' && data.model) meta.model = data.model;
  if (typeof data?.modelName === 'string' && data.modelName) meta.modelName = data.modelName;
  if (Number.isFinite(data?.durationMs)) meta.durationMs = data.durationMs;
  const usage = data?.usage;
  const count = (n) => Number.isSafeInteger(n) && n >= 0;
  if (usage && count(usage.input_tokens) && count(usage.output_tokens) && typeof usage.priced === 'boolean'
    && typeof usage.estimated === 'boolean' && typeof usage.currency === 'string' && /^[A-Z]{3}$/.test(usage.currency)
    && (usage.priced ? Number.isFinite(usage.cost) && usage.cost >= 0 : usage.cost === null)) {
    const { input_tokens, output_tokens, cost, priced, estimated, currency } = usage;
    meta.usage = { input_tokens, output_tokens, cost, priced, estimated, currency };
  }
  return meta;
}

// The conversation as a request sends it: the images the page still holds
// go along, the newest ones as far as a request takes them; the others by
// name only.
const IMAGES_PER_REQUEST = 4;

function forRequest(messages) {
  // A model changed since for one that reads no images gets their names.
  let room = modelInfo.images ? IMAGES_PER_REQUEST : 0;
  const sent = [...messages].reverse().map((m) => {
    if (!m.images) return m;
    const images = [...m.images].reverse().map((image) => {
      if (image.data && room > 0) {
        room -= 1;
        return image;
      }
      const { data, ...rest } = image;
      return rest;
    }).reverse();
    return { ...m, images };
  });
  return sent.reverse();
}

// Sends the conversation, whose last message is the user's `text` with its
// `images`; with `again`, that question is already there and is asked once
// more.
async function send(text, { again = false, images = [] } = {}) {
  if (!conversationId) conversationId = newConversationId();
  settleFailures();
  if (!again) {
    const question = images.length > 0 ? { role: 'user', content: text, images } : { role: 'user', content: text };
    conversation.push(question);
    save();
    addMessage('user', text, question);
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
  let paused = null;
  let meta = {};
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
      body: JSON.stringify({ messages: forRequest(conversation), stream: true, conversation: conversationId }),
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
        // A reached spending cap is no failure of the turn: the user decides
        // whether it goes on.
        if (response.status === 409 && refusal.code === 'ERR_SPENDING_CAP') {
          paused = refusal;
          failure = null;
        }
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
          meta = metaOf(data);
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
    conversation.push(failure ? { role: 'assistant', content: reply, cut: failure.code ?? 'ERR_INTERNAL' } : { role: 'assistant', content: reply, ...meta });
    save();
    if (!failure) replyMeta(answer, meta);
    if (failure) {
      const note = markCut(answer, failure, true);
      announce(note.querySelector('.why').textContent);
      if (failure.message) reportToHost(failure.message);
    } else {
      announce(body.innerText);
    }
  } else {
    answer.remove();
    if (paused) showPaused(paused);
    if (failure) {
      const shown = showUnanswered(failure, true);
      announce(shown.textContent);
      reportToHost(failure.message ?? shown.textContent);
    }
  }
  if (controller.signal.aborted) addMessage('stopped-note', t('Stopped'));
  if (ended) sessionEnded();
  // The model was changed for one that reads no images: the page learns it.
  if (failure?.code === 'ERR_IMAGE_NOT_SUPPORTED') loadInfo();
  if (failure?.code === 'ERR_CONNECTION_LOST') watchGateway();
  scrollDown(Boolean(failure || paused));
  refreshFind();
  input.focus();
}

// A turn refused at the spending cap: the notice stands where the answer
// would be, the question above it and whatever is being typed stay, and
// the user chooses. "Raise the cap" opens the desktop program's settings
// inside its window; in a browser it is a link to the usage page, opened
// beside the chat so that the paused turn stays where it is.
function showPaused(refusal) {
  const row = document.createElement('div');
  row.className = 'msg cap-row failed-turn';
  const notice = capNotice(refusal, {
    language,
    resend: () => {
      row.remove();
      const question = conversation.at(-1);
      if (question?.role !== 'user' || running) return;
      input.focus();
      send(question.content, { again: true });
    },
    raiseCap: () => {
      try {
        host?.postMessage(JSON.stringify({ cmd: 'open-settings' }));
      } catch {
        // the host is gone; nothing to open
      }
    },
    stop: () => {
      row.remove();
      input.focus();
    },
  });
  if (!host) {
    const button = notice.querySelector('.cap-notice-raise');
    const link = document.createElement('a');
    link.className = 'cap-notice-raise';
    link.href = '/usage';
    link.target = '_blank';
    link.rel = 'noopener';
    link.textContent = button.textContent;
    button.replaceWith(link);
  }
  row.append(notice);
  log.append(row);
  announce(capNoticeText(refusal, language));
  return row;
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
  const typed = input.value.trim();
  if ((typed === '' && attached.length === 0) || running || away || reading > 0) return;
  // An image chosen for a model that has since been changed for one that
  // reads none stays, with the reason, until it is taken away.
  if (attached.some((file) => file.kind === 'image') && !modelInfo.images) {
    refuseFiles(attached.filter((file) => file.kind === 'image').map((file) => [file.name, t('NoImages')]));
    return;
  }
  const text = withTextFiles(typed, attached.filter((file) => file.kind === 'text'));
  const images = attached.filter((file) => file.kind === 'image').map(({ name, type, data, size }) => ({ name, type, data, size }));
  input.value = '';
  clearAttachments();
  autoSize();
  remember(DRAFT_KEY, null);
  // The send button hides while the answer runs: the keyboard stays in the
  // message box instead of being lost with it.
  input.focus();
  send(text, { images });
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
const historySearch = $('history-search');

// The list follows the search box a moment after typing pauses.
let historyTimer = 0;
historySearch.addEventListener('input', () => {
  clearTimeout(historyTimer);
  historyTimer = setTimeout(loadHistory, 250);
});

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
  // Where a search found its words.
  if (entry.snippet) {
    const snippet = document.createElement('span');
    snippet.className = 'snippet';
    snippet.dir = 'auto';
    snippet.textContent = entry.snippet;
    open.append(snippet);
  }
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

// Each list asked for replaces the one before; an answer that comes after a
// later one was asked for is dropped.
let historyAsked = 0;

async function loadHistory() {
  // Entries shown from an earlier opening are replaced when the answer
  // comes; until then the list says it is being brought up to date.
  historyList.setAttribute('aria-busy', 'true');
  const asked = ++historyAsked;
  const query = historySearch.value.trim();
  let entries;
  try {
    const response = await api(query ? `/api/conversations?q=${encodeURIComponent(query)}` : '/api/conversations');
    entries = (await response.json()).conversations || [];
    if (asked !== historyAsked) return;
  } catch (error) {
    if (asked !== historyAsked) return;
    historyList.replaceChildren();
    historyList.removeAttribute('aria-busy');
    historyNote.hidden = false;
    historyNote.textContent = t('ListFailed', error.message);
    return;
  }
  historyList.replaceChildren(...entries.map(historyEntry));
  historyList.removeAttribute('aria-busy');
  historyNote.hidden = entries.length > 0;
  historyNote.textContent = query ? t('NoConversationFound') : t('NoConversations');
  if (query) announce(entries.length > 0 ? t('ConversationsFound', numbers.format(entries.length)) : t('NoConversationFound'));
}

// A message as the page keeps it: a cut mark only on an answer.
function keptMessage(message) {
  const kept = { role: message.role, content: message.content };
  if (message.role === 'assistant') {
    if (typeof message.cut === 'string') kept.cut = message.cut;
    Object.assign(kept, metaOf(message));
  }
  if (message.role === 'user' && Array.isArray(message.images)) {
    kept.images = message.images.filter((image) => image && typeof image.type === 'string')
      .map((image) => ({ name: String(image.name ?? ''), type: image.type, ...(Number.isInteger(image.size) ? { size: image.size } : {}) }));
  }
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

// --- Files dropped on the chat or pasted into it go with the next message.
// Text files travel inside the question, each as a fenced block under its
// name; images beside it, for a model that reads them. Everything else is
// refused with the reason, and nothing is sent.
const attachmentList = $('attachments');
const attachNotice = $('attach-notice');
const TEXT_FILE_BYTES = 200 * 1024;
const MAX_ATTACHMENTS = 10;
const IMAGE_EXTENSIONS = Object.freeze({ png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', gif: 'image/gif', webp: 'image/webp' });
const TEXT_TYPES = /^(text\/|application\/(json|ld\+json|xml|javascript|ecmascript|x-javascript|typescript|x-typescript|x-sh|x-shellscript|x-python|x-ruby|x-perl|x-php|sql|x-sql|toml|x-toml|yaml|x-yaml|csv|x-tex|x-httpd-php|graphql|x-ndjson)$|[^;]*\+(json|xml)$)/i;
const TEXT_EXTENSIONS = new Set(('txt text md markdown rst adoc org log csv tsv json jsonl ndjson xml yaml yml toml ini cfg conf properties env ' +
  'html htm css scss sass less svg js mjs cjs jsx ts tsx vue svelte py pyi rb pl pm php java kt kts scala groovy gradle c h cc cpp cxx hh hpp hxx ' +
  'cs fs go rs swift m mm r jl lua dart zig nim ex exs erl hrl hs ml mli clj cljs el lisp scm sql sh bash zsh fish ps1 bat cmd ' +
  'makefile mk cmake dockerfile tf hcl proto graphql gql tex bib diff patch srt vtt').split(' '));
const TEXT_NAMES = new Set(['makefile', 'dockerfile', 'readme', 'license', 'changelog', 'gemfile', 'rakefile', 'procfile', '.gitignore', '.editorconfig']);

let attached = [];
// Files still being read: the message waits for them.
let reading = 0;

function extensionOf(name) {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
}

function kindOf(file) {
  const type = (file.type || '').toLowerCase();
  const extension = extensionOf(file.name);
  if (type.startsWith('image/') || (!type && IMAGE_EXTENSIONS[extension])) {
    const imageType = IMAGE_EXTENSIONS[extension] && !type ? IMAGE_EXTENSIONS[extension] : type;
    return (modelInfo.imageTypes ?? Object.values(IMAGE_EXTENSIONS)).includes(imageType) ? { kind: 'image', type: imageType } : { kind: 'other' };
  }
  if (TEXT_TYPES.test(type) || TEXT_EXTENSIONS.has(extension) || TEXT_NAMES.has(file.name.toLowerCase())) return { kind: 'text' };
  return { kind: 'other' };
}

function sizeText(bytes) {
  if (bytes >= 1024 * 1024) return megabytes.format(bytes / (1024 * 1024));
  return kilobytes.format(Math.max(1, Math.round(bytes / 1024)));
}

function readAs(file, how) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result);
    reader.onerror = () => reject(reader.error);
    reader[how](file);
  });
}

// Why a file cannot go with the message, or what it becomes.
async function attachment(file) {
  const { kind, type } = kindOf(file);
  if (kind === 'image') {
    if (!modelInfo.images) return { refused: t('NoImages') };
    const limit = modelInfo.imageBytes ?? 5 * 1024 * 1024;
    if (file.size > limit) return { refused: t('ImageTooLarge', sizeText(limit)) };
    const images = attached.filter((f) => f.kind === 'image').length;
    if (images >= IMAGES_PER_REQUEST) return { refused: t('TooManyImages', numbers.format(IMAGES_PER_REQUEST)) };
    const address = await readAs(file, 'readAsDataURL');
    return { kind, name: file.name, type, size: file.size, data: String(address).slice(String(address).indexOf(',') + 1) };
  }
  if (kind === 'text') {
    if (file.size > TEXT_FILE_BYTES) return { refused: t('TextTooLarge', sizeText(TEXT_FILE_BYTES)) };
    const text = await readAs(file, 'readAsText');
    // A file named like text that holds bytes of another kind.
    if (text.includes('\u0000')) return { refused: t('FileKind') };
    return { kind, name: file.name, size: file.size, text };
  }
  return { refused: t('FileKind') };
}

// Said under the message box until the next file comes, and to screen
// readers once.
function refuseFiles(refusals) {
  if (refusals.length === 0) return;
  const lines = refusals.map(([name, why]) => `${t('NotAttached', name)} ${why}`);
  attachNotice.replaceChildren(...lines.map((line) => {
    const p = document.createElement('p');
    p.textContent = line;
    return p;
  }));
  attachNotice.hidden = false;
  announce(lines.join(' '));
}

async function addFiles(files) {
  attachNotice.hidden = true;
  const refusals = [];
  const added = [];
  reading += 1;
  updateSendState();
  try {
    for (const file of files) {
      if (attached.length + added.length >= MAX_ATTACHMENTS) {
        refusals.push([file.name, t('TooManyFiles', numbers.format(MAX_ATTACHMENTS))]);
        continue;
      }
      try {
        const result = await attachment(file);
        if (result.refused) refusals.push([file.name, result.refused]);
        else {
          added.push(result);
          attached.push(result);
        }
      } catch {
        refusals.push([file.name, t('FileUnreadable')]);
      }
    }
  } finally {
    reading -= 1;
  }
  showAttachments();
  refuseFiles(refusals);
  if (added.length > 0) announce(t('FilesAttached', added.map((file) => file.name).join(', ')));
  input.focus();
}

function showAttachments() {
  attachmentList.replaceChildren(...attached.map((file) => {
    const chip = document.createElement('li');
    chip.className = `chip ${file.kind}`;
    const name = document.createElement('span');
    name.className = 'chip-name';
    name.dir = 'auto';
    name.textContent = file.name;
    const size = document.createElement('span');
    size.className = 'chip-size';
    size.textContent = sizeText(file.size);
    const remove = document.createElement('button');
    remove.type = 'button';
    remove.className = 'chip-remove';
    remove.setAttribute('aria-label', t('RemoveFile', file.name));
    remove.title = t('RemoveFile', file.name);
    remove.textContent = '×';
    remove.addEventListener('click', () => {
      attached = attached.filter((other) => other !== file);
      showAttachments();
      announce(t('FileRemoved', file.name));
      input.focus();
    });
    chip.append(name, size, remove);
    return chip;
  }));
  attachmentList.hidden = attached.length === 0;
  updateSendState();
}

function clearAttachments() {
  attached = [];
  attachNotice.hidden = true;
  showAttachments();
}

// A fence longer than any run of backticks in the file, so that the file
// cannot end it early; the name goes on the opening line, where the model
// reads it.
function withTextFiles(typed, files) {
  const blocks = files.map((file) => {
    const longest = Math.max(2, ...[...file.text.matchAll(/`+/g)].map((run) => run[0].length));
    const fence = '`'.repeat(longest + 1);
    const name = file.name.replace(/[\r\n`]+/g, ' ');
    return `${fence}${name}\n${file.text.replace(/\n$/, '')}\n${fence}`;
  });
  return [typed, ...blocks].filter((part) => part !== '').join('\n\n');
}

// A drag from a file manager carries the file and its address; WebKitGTK
// would write the address into the message box where the drop lands. The
// whole window takes the drop instead, before the box sees it.
const carriesFiles = (transfer) => Boolean(transfer) && [...transfer.types].some((type) => type === 'Files' || type === 'text/uri-list');
let dragDepth = 0;

window.addEventListener('dragenter', (event) => {
  if (!carriesFiles(event.dataTransfer)) return;
  event.preventDefault();
  dragDepth += 1;
  document.body.classList.add('dropping');
}, true);
window.addEventListener('dragleave', () => {
  dragDepth = Math.max(0, dragDepth - 1);
  if (dragDepth === 0) document.body.classList.remove('dropping');
}, true);
window.addEventListener('dragover', (event) => {
  if (!carriesFiles(event.dataTransfer)) return;
  event.preventDefault();
  event.dataTransfer.dropEffect = 'copy';
}, true);
window.addEventListener('drop', (event) => {
  dragDepth = 0;
  document.body.classList.remove('dropping');
  const transfer = event.dataTransfer;
  if (!carriesFiles(transfer)) return;
  event.preventDefault();
  event.stopPropagation();
  const files = [...(transfer.files ?? [])];
  if (files.length > 0) addFiles(files);
  else refuseFiles([[t('DroppedItem'), t('FileUnreadable')]]);
}, true);
// Should an engine insert the drop all the same, it asks first.
input.addEventListener('beforeinput', (event) => {
  if (event.inputType === 'insertFromDrop') event.preventDefault();
});

// Files copied in a file manager paste as files; their addresses alone
// (what some file managers put on the clipboard) are no text to send.
input.addEventListener('paste', (event) => {
  const clipboard = event.clipboardData;
  if (!clipboard) return;
  const files = [...(clipboard.files ?? [])];
  if (files.length > 0) {
    event.preventDefault();
    addFiles(files);
    return;
  }
  const addresses = clipboard.types.includes('text/uri-list') ? clipboard.getData('text/uri-list') : '';
  const lines = addresses.split(/\r?\n/).filter((line) => line && !line.startsWith('#'));
  if (lines.length > 0 && lines.every((line) => line.startsWith('file:'))) {
    event.preventDefault();
    refuseFiles([[decodeURIComponent(lines[0].split('/').pop() || lines[0]), t('FileUnreadable')]]);
  }
});

// --- Finding words in the open conversation: Ctrl+F (Cmd+F) opens the bar,
// Enter and Shift+Enter go from one place to the next, Escape closes it and
// gives the keyboard back where it was. The places are drawn with the CSS
// Custom Highlight API where the engine has it, else as <mark> elements put
// around the words, which leave the answer's own elements as they were.
const findBar = $('find-bar');
const findInput = $('find-input');
const findCount = $('find-count');
const highlights = typeof CSS !== 'undefined' && CSS.highlights && typeof Highlight === 'function';
const BLOCKS = 'p, li, pre, td, th, h1, h2, h3, h4, h5, h6, blockquote, dd, dt, .msg';
let found = [];
let foundAt = -1;
let findReturn = null;

// The texts of the messages, grouped by the block they sit in, so that
// words set partly in bold are found and words of two paragraphs are not
// taken as one.
function textGroups() {
  const groups = [];
  let last = null;
  const walker = document.createTreeWalker(log, NodeFilter.SHOW_TEXT, {
    acceptNode(node) {
      const parent = node.parentElement;
      if (!parent?.closest('.msg') || parent.closest('button, .codehead, .reply-meta, .msg-files, .cut-note')) return NodeFilter.FILTER_REJECT;
      return node.nodeValue ? NodeFilter.FILTER_ACCEPT : NodeFilter.FILTER_REJECT;
    },
  });
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const block = node.parentElement.closest(BLOCKS);
    if (!last || last.block !== block) {
      last = { block, nodes: [], starts: [], text: '' };
      groups.push(last);
    }
    last.nodes.push(node);
    last.starts.push(last.text.length);
    last.text += node.nodeValue;
  }
  return groups;
}

// The pieces of [start, end) of a group, one per text node.
function piecesOf(group, start, end) {
  const pieces = [];
  group.nodes.forEach((node, i) => {
    const from = Math.max(start, group.starts[i]);
    const to = Math.min(end, group.starts[i] + node.nodeValue.length);
    if (from < to) pieces.push({ node, from: from - group.starts[i], to: to - group.starts[i] });
  });
  return pieces;
}

function clearFound() {
  if (highlights) {
    CSS.highlights.delete('find-match');
    CSS.highlights.delete('find-current');
  }
  for (const mark of [...log.querySelectorAll('mark.find-match')]) {
    const parent = mark.parentNode;
    mark.replaceWith(...mark.childNodes);
    parent.normalize();
  }
  found = [];
  foundAt = -1;
}

function escapeRegExp(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

function search(keepPlace = false) {
  const before = foundAt;
  clearFound();
  const query = findInput.value;
  if (query.trim() !== '') {
    const pattern = new RegExp(escapeRegExp(query), 'giu');
    for (const group of textGroups()) {
      for (const match of group.text.matchAll(pattern)) {
        if (match[0].length === 0) continue;
        found.push({ pieces: piecesOf(group, match.index, match.index + match[0].length) });
      }
    }
    if (highlights) {
      for (const place of found) {
        const first = place.pieces[0];
        const last = place.pieces.at(-1);
        place.range = new Range();
        place.range.setStart(first.node, first.from);
        place.range.setEnd(last.node, last.to);
      }
      CSS.highlights.set('find-match', new Highlight(...found.map((place) => place.range)));
    } else {
      // From the last piece back: splitting a text node keeps the offsets
      // of everything before the split.
      for (const place of [...found].reverse()) {
        place.marks = [];
        for (const piece of [...place.pieces].reverse()) {
          const middle = piece.node.splitText(piece.from);
          middle.splitText(piece.to - piece.from);
          const mark = document.createElement('mark');
          mark.className = 'find-match';
          middle.replaceWith(mark);
          mark.append(middle);
          place.marks.unshift(mark);
        }
      }
    }
  }
  if (found.length > 0) goTo(keepPlace && before >= 0 ? Math.min(before, found.length - 1) : 0, !keepPlace);
  else showCount();
}

function showCount() {
  if (findInput.value.trim() === '') findCount.textContent = '';
  else if (found.length === 0) findCount.textContent = t('FindNone');
  else findCount.textContent = t('FindCount', numbers.format(foundAt + 1), numbers.format(found.length));
}

function goTo(index, scroll = true) {
  if (found.length === 0) return;
  foundAt = (index + found.length) % found.length;
  const place = found[foundAt];
  if (highlights) CSS.highlights.set('find-current', new Highlight(place.range));
  else {
    for (const mark of log.querySelectorAll('mark.find-match.current')) mark.classList.remove('current');
    for (const mark of place.marks) mark.classList.add('current');
  }
  showCount();
  if (scroll) {
    const box = (place.range ?? place.marks[0]).getBoundingClientRect();
    const view = scroller.getBoundingClientRect();
    if (box.top < view.top || box.bottom > view.bottom) scroller.scrollTop += box.top - view.top - scroller.clientHeight / 3;
  }
}

function openFind() {
  if (findBar.hidden) {
    findReturn = document.activeElement;
    findBar.hidden = false;
    if (findInput.value) search();
  }
  findInput.focus();
  findInput.select();
}

function closeFind() {
  findBar.hidden = true;
  clearFound();
  findCount.textContent = '';
  const back = findReturn?.isConnected ? findReturn : input;
  findReturn = null;
  back.focus();
}

// The page keeps to itself: its own find, not the browser's, since the
// chat window has none.
document.addEventListener('keydown', (event) => {
  if ((event.ctrlKey || event.metaKey) && !event.altKey && !event.shiftKey && event.key.toLowerCase() === 'f') {
    event.preventDefault();
    openFind();
  }
});

let findTimer = 0;
findInput.addEventListener('input', () => {
  search();
  // Screen readers hear the count once typing pauses, not at every letter.
  clearTimeout(findTimer);
  findTimer = setTimeout(() => { if (findCount.textContent) announce(findCount.textContent); }, 600);
});
findInput.addEventListener('keydown', (event) => {
  if (event.key === 'Enter' && !event.isComposing) {
    event.preventDefault();
    goTo(foundAt + (event.shiftKey ? -1 : 1));
    if (findCount.textContent) announce(findCount.textContent);
  } else if (event.key === 'Escape') {
    event.preventDefault();
    closeFind();
  }
});
$('find-next').addEventListener('click', () => { goTo(foundAt + 1); announce(findCount.textContent); });
$('find-previous').addEventListener('click', () => { goTo(foundAt - 1); announce(findCount.textContent); });
$('find-close').addEventListener('click', closeFind);

// The messages changed under an open bar: the places are found again.
function refreshFind() {
  if (!findBar.hidden && findInput.value) search(true);
}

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
