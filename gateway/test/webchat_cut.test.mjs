// Answers that break, in a real browser: a provider that fails in the
// middle of its answer and a gateway killed while it streams leave the
// partial answer in place, marked with why, and "Try again" asks the same
// question once more in its place; the message being typed and the
// conversation stay. While the gateway is away the page says so and comes
// back by itself when it answers again, without a reload; a question the
// killed gateway never answered shows as such when it is opened again. A
// provider that keeps the chat waiting is shown with the seconds waited.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { Browser } from './browser.mjs';
import { chatAddress, gatewayEnv, gatewayWith, startGateway, TOKEN } from './helpers.mjs';

// Before the page's own script: what the live region says, in order, and
// how often the page asks the gateway's health check.
const ANNOUNCEMENTS = `
  window.__said = [];
  window.__healthChecks = 0;
  const ownFetch = window.fetch;
  window.fetch = (resource, ...rest) => {
    if (String(resource).endsWith('/health')) window.__healthChecks += 1;
    return ownFetch(resource, ...rest);
  };
  document.addEventListener('DOMContentLoaded', () => {
    const region = document.getElementById('announce');
    new MutationObserver(() => {
      const text = region.textContent.trim();
      if (text !== '') window.__said.push(text);
    }).observe(region, { subtree: true, childList: true, characterData: true });
  });
`;

async function browserFor(t) {
  const browser = await Browser.launch({ width: 800, height: 700 });
  t.after(() => browser.close());
  await browser.beforeEachPage(ANNOUNCEMENTS);
  return browser;
}

const count = (selector) => `document.querySelectorAll(${JSON.stringify(selector)}).length`;
const text = (selector) => `document.querySelector(${JSON.stringify(selector)})?.textContent.trim()`;
const idle = "!document.getElementById('send').hidden && document.querySelectorAll('.msg.pending').length === 0";

async function keptConversation(gateway, browser) {
  const id = await browser.evaluate("sessionStorage.getItem('kestrune.conversationId')");
  const response = await fetch(gateway.url(`/api/conversations/${id}`), { headers: { Authorization: `Bearer ${TOKEN}` } });
  assert.equal(response.status, 200);
  // The time an answer took varies from run to run; that it is there does not.
  return (await response.json()).messages.map((m) => (m.role === 'assistant' ? { ...m, durationMs: Number.isInteger(m.durationMs) } : m));
}

// An OpenAI-style stream: the first request breaks off after some text, the
// ones after it are answered whole.
function breaksOnce() {
  let asked = 0;
  const chunk = (content, finish = null) => `data: ${JSON.stringify({
    id: 'c', object: 'chat.completion.chunk', created: 0, model: 'gpt-test',
    choices: [{ index: 0, delta: content === null ? {} : { content }, finish_reason: finish }],
  })}\n\n`;
  return ({ stream }, res) => {
    asked += 1;
    assert.ok(stream);
    res.writeHead(200, { 'Content-Type': 'text/event-stream' });
    if (asked === 1) {
      res.write(chunk('The first half of a story'));
      setTimeout(() => res.destroy(), 800);
      return;
    }
    res.end(`${chunk('The whole story, told to its end.')}${chunk(null, 'stop')}data: [DONE]\n\n`);
  };
}

test('an answer the provider breaks off is marked in place, and Try again replaces it', async (t) => {
  const { gateway } = await gatewayWith(t, 'openai/gpt-test', { mock: breaksOnce() });
  const browser = await browserFor(t);
  await browser.open(await chatAddress(gateway));
  await browser.until("document.getElementById('agent').textContent !== ''");
  await browser.evaluate("document.getElementById('input').focus()");
  await browser.type('Tell me a story');
  await browser.press('Enter');
  await browser.until(`${text('.msg.assistant .text')} === 'The first half of a story'`);
  // Typed while the answer runs: the failure must not take it.
  await browser.type('and then a question');

  await browser.until(`${count('.msg.assistant.cut')} === 1 && ${idle}`);
  const shown = await browser.evaluate(`({
    text: ${text('.msg.assistant.cut .text')},
    why: ${text('.msg.assistant.cut .cut-note .why')},
    retry: ${text('.msg.assistant.cut .cut-note button.retry')},
    draft: document.getElementById('input').value,
    users: ${count('.msg.user')},
  })`);
  assert.equal(shown.text, 'The first half of a story');
  assert.match(shown.why, /^The answer was cut off: ./);
  assert.equal(shown.retry, 'Try again');
  assert.equal(shown.draft, 'and then a question');
  assert.equal(shown.users, 1);
  await browser.until(`window.__said.includes(${JSON.stringify(shown.why)})`);
  assert.equal(await browser.evaluate(`window.__said.filter((s) => s.includes('The first half')).length`), 0,
    'the partial text is not read as if it were the answer');
  // The gateway keeps the partial answer with the mark of what cut it.
  assert.deepEqual(await keptConversation(gateway, browser), [
    { role: 'user', content: 'Tell me a story' },
    { role: 'assistant', content: 'The first half of a story', model: 'openai/gpt-test', modelName: 'Alias of openai/gpt-test', durationMs: true, cut: 'ERR_PROVIDER' },
  ]);

  // A reload (the chat window does one) keeps the mark and the button.
  await browser.open(gateway.url('/'));
  await browser.until(`${count('.msg.assistant.cut .retry')} === 1`);
  assert.equal(await browser.evaluate("document.getElementById('input').value"), 'and then a question');

  await browser.evaluate("document.querySelector('.retry').click()");
  await browser.until(`${text('.msg.assistant:not(.pending) .text')} === 'The whole story, told to its end.' && ${idle}`);
  assert.deepEqual(await browser.evaluate(`[${count('.msg.user')}, ${count('.msg.assistant')}, ${count('.cut, .retry, .msg.error')}]`), [1, 1, 0]);
  assert.equal(await browser.evaluate("document.getElementById('input').value"), 'and then a question');
  assert.equal(await browser.evaluate("document.activeElement.id"), 'input');
  const whole = await keptConversation(gateway, browser);
  assert.deepEqual(whole.map(({ usage, ...message }) => message), [
    { role: 'user', content: 'Tell me a story' },
    { role: 'assistant', content: 'The whole story, told to its end.', model: 'openai/gpt-test', modelName: 'Alias of openai/gpt-test', durationMs: true },
  ]);
  // This provider gives no counts and the model has no prices.
  assert.deepEqual({ ...whole[1].usage, input_tokens: 0, output_tokens: 0 },
    { input_tokens: 0, output_tokens: 0, cost: null, priced: false, estimated: true, currency: 'USD' });
});

test('a gateway killed while it answers: marked, waited for, and back without a reload', async (t) => {
  const { gateway, folder } = await gatewayWith(t, 'openai/slow-model');
  const browser = await browserFor(t);
  await browser.open(await chatAddress(gateway));
  await browser.until("document.getElementById('agent').textContent !== ''");
  await browser.evaluate("window.__samePage = true; document.getElementById('input').focus()");
  const question = Array.from({ length: 12 }, (_, i) => `word${i}`).join(' ');
  await browser.type(question);
  await browser.press('Enter');
  await browser.until(`(${text('.msg.assistant .text')} ?? '').includes('word1')`);

  gateway.process.kill('SIGKILL');
  await gateway.ended;
  await browser.until(`${count('.msg.assistant.cut')} === 1 && ${idle}`);
  assert.equal(await browser.evaluate(text('.cut-note .why')), 'The answer was cut off: the connection to the assistant was lost');
  await browser.until("!document.getElementById('gateway-notice').hidden");
  assert.equal(await browser.evaluate(text('#gateway-notice-text')),
    'The assistant is restarting… Your message and the conversation are kept.');
  await browser.type('a draft written meanwhile');
  // Nothing is sent while the gateway is away; the draft stays put.
  assert.equal(await browser.evaluate("document.getElementById('send').disabled"), true);
  await browser.press('Enter');
  assert.equal(await browser.evaluate(count('.msg.user')), 1);

  const again = await startGateway(t, gatewayEnv(folder));
  assert.equal(again.port, gateway.port);
  await browser.until("document.getElementById('gateway-notice').hidden", 20000);
  await browser.until("window.__said.includes('The assistant is back.')");
  const page = await browser.evaluate(`({
    same: window.__samePage === true,
    draft: document.getElementById('input').value,
    sendable: !document.getElementById('send').disabled,
    cut: ${count('.msg.assistant.cut .retry')},
    model: document.getElementById('model').textContent,
  })`);
  assert.deepEqual(page, { same: true, draft: 'a draft written meanwhile', sendable: true, cut: 1, model: 'Alias of openai/slow-model' });
  const said = await browser.evaluate('window.__said');
  assert.equal(said.filter((s) => s.includes('The assistant is restarting')).length, 1, JSON.stringify(said));
  // The health check was asked a few times while the gateway was away, and
  // not at all once it was back.
  const checks = await browser.evaluate('window.__healthChecks');
  assert.ok(checks >= 2 && checks <= 12, `${checks} health checks`);
  await new Promise((resolve) => setTimeout(resolve, 2500));
  assert.equal(await browser.evaluate('window.__healthChecks'), checks);

  // A reload (the chat window does one when the gateway is back) still
  // shows the answer cut off, and the draft.
  await browser.open(gateway.url('/'));
  await browser.until(`${count('.msg.assistant.cut .retry')} === 1`);
  assert.equal(await browser.evaluate(text('.cut-note .why')), 'The answer was cut off: the connection to the assistant was lost');
  assert.equal(await browser.evaluate("document.getElementById('input').value"), 'a draft written meanwhile');

  // The killed gateway kept the question, not the answer it never
  // finished: opened again, the question waits for Try again.
  await browser.evaluate("document.getElementById('history').click()");
  await browser.until(`${count('#history-list li')} === 1 && !document.getElementById('history-list').hasAttribute('aria-busy')`);
  await browser.evaluate("document.querySelector('#history-list .open').click()");
  await browser.until(`${count('.msg.error.failed-turn')} === 1`);
  assert.equal(await browser.evaluate(text('.msg.error.failed-turn')), 'The answer was cut off: the assistant stopped before it answered');
  await browser.evaluate("document.querySelector('.retry').click()");
  await browser.until(`${count('.msg.assistant:not(.pending)')} === 1 && ${idle}`, 20000);
  assert.match(await browser.evaluate(text('.msg.assistant .text')), /^\[slow-model\] word0 .*word11/);
  assert.deepEqual(await browser.evaluate(`[${count('.msg.user')}, ${count('.cut, .retry, .msg.error')}]`), [1, 0]);
  assert.equal(await browser.evaluate("document.getElementById('input').value"), 'a draft written meanwhile');
});

test('a provider that keeps the chat waiting: the seconds waited, said once', async (t) => {
  const { gateway } = await gatewayWith(t, 'openai/mute-model', {
    configure: (config) => { config.models.timeouts = { firstByteSeconds: 4.5 }; },
  });
  const browser = await browserFor(t);
  await browser.open(await chatAddress(gateway));
  await browser.until("document.getElementById('agent').textContent !== ''");
  await browser.evaluate("document.getElementById('input').focus()");
  await browser.type('are you there');
  await browser.press('Enter');
  const notice = (seconds) => `${text('.msg.assistant.waiting .text')} === 'Waiting for openai to answer… ${seconds} s (given up after 4.5 s)'`;
  await browser.until(notice(2));
  await browser.until(notice(3));
  await browser.until(`${count('.msg.error.failed-turn')} === 1 && ${idle}`, 10000);
  assert.match(await browser.evaluate(text('.msg.error.failed-turn')), /^the provider "openai" did not begin to answer within 4\.5 s/);
  assert.equal(await browser.evaluate(text('.retry-row .retry')), 'Try again');
  // The failure is said after the turn ends, as its own announcement.
  await browser.until("window.__said.at(-1)?.startsWith('the provider \"openai\" did not begin')");
  const said = await browser.evaluate('window.__said');
  assert.equal(said.filter((s) => s.startsWith('Waiting')).length, 1, JSON.stringify(said));
});
