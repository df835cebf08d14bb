// What an answer cost, from the gateway to the line under it: the stream's
// "done" and the whole answer carry the call as the usage record has it,
// the conversation keeps it, and the web chat shows the tokens and the cost
// (or "unpriced", or the estimate's mark) after a reload and when reopened.
// And the chat paused at the spending cap: the notice in place of the
// answer, with its three choices, of which "Continue this once" lets
// exactly one turn through.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import TEXTS from '../web/texts.js';
import { Browser, CHAT_WINDOW_STAND_IN } from './browser.mjs';
import { answerOf, chat, chatAddress, gatewayWith, TOKEN } from './helpers.mjs';
import { COUNTS, usageProvider } from './usage_provider.mjs';

const WAIT_MS = 10000;
// Per million tokens; a call of COUNTS at these prices costs 0.017.
const PRICES = { input: 100, output: 200, cacheRead: 50, cacheWrite: 125 };
const CALL_COST = 0.017;

const MODELS = [
  { id: 'priced-model', cost: PRICES },
  { id: 'nocount-model', cost: PRICES },
  { id: 'unpriced-model' },
  { id: 'free-model', cost: { input: 0, output: 0, cacheRead: 0, cacheWrite: 0 } },
];

function withModels(extra = {}) {
  return (config) => {
    for (const provider of Object.values(config.models.providers)) provider.models = MODELS;
    Object.assign(config, extra);
  };
}

// The kestrune.json of a running gateway with another primary model, and
// the gateway seen to have taken it.
async function choose(gateway, folder, model) {
  const file = path.join(folder, '.kestrune', 'kestrune.json');
  const config = JSON.parse(fs.readFileSync(file, 'utf8'));
  config.agents.defaults.model.primary = model;
  fs.writeFileSync(`${file}.new`, JSON.stringify(config, null, 2));
  fs.renameSync(`${file}.new`, file);
  const deadline = performance.now() + WAIT_MS;
  for (;;) {
    const info = await (await fetch(gateway.url('/api/info'), { headers: { Authorization: `Bearer ${TOKEN}` } })).json();
    if (info.model === model) return;
    if (performance.now() >= deadline) throw new Error(`the gateway did not take ${model}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

async function browserFor(t, options = { width: 900, height: 800 }) {
  const browser = await Browser.launch(options);
  t.after(() => browser.close());
  return browser;
}

async function ask(browser, text) {
  await browser.evaluate("document.getElementById('input').focus()");
  await browser.type(text);
  await browser.press('Enter');
}

const count = (selector) => `document.querySelectorAll(${JSON.stringify(selector)}).length`;

// The figures as the usage record has them, for an estimate made from a
// question and answer of the provider's fixed words.
const ESTIMATED = { input_tokens: 'any', output_tokens: 'any' };

const CASES = [
  // [model, what the call's figures are, the text the line shows for it]
  ['priced-model', { input_tokens: COUNTS.input, output_tokens: COUNTS.output, cost: CALL_COST, priced: true, estimated: false, currency: 'USD' },
    `${COUNTS.input} → ${COUNTS.output} tokens · $0.017`],
  ['unpriced-model', { input_tokens: COUNTS.input, output_tokens: COUNTS.output, cost: null, priced: false, estimated: false, currency: 'USD' },
    `${COUNTS.input} → ${COUNTS.output} tokens · unpriced`],
  ['free-model', { input_tokens: COUNTS.input, output_tokens: COUNTS.output, cost: 0, priced: true, estimated: false, currency: 'USD' },
    `${COUNTS.input} → ${COUNTS.output} tokens · $0.00`],
  ['nocount-model', { ...ESTIMATED, priced: true, estimated: true, currency: 'USD' }, null],
];

function sameFigures(actual, wanted, what) {
  assert.ok(actual, `${what}: no usage`);
  for (const [name, value] of Object.entries(wanted)) {
    if (value === 'any') assert.ok(Number.isSafeInteger(actual[name]) && actual[name] > 0, `${what}: ${name} ${actual[name]}`);
    else assert.equal(actual[name], value, `${what}: ${name}`);
  }
}

test('the answer carries its call\'s tokens and cost as recorded, and the conversation keeps them', async (t) => {
  const { gateway, folder } = await gatewayWith(t, 'openai/priced-model', { mock: usageProvider(), configure: withModels() });
  for (const [model, figures] of CASES) {
    await choose(gateway, folder, `openai/${model}`);
    for (const stream of [true, false]) {
      const conversation = `usage-${model}-${stream}`;
      const response = await chat(gateway, 'what does it cost', { stream, conversation });
      const what = `${model}, ${stream ? 'streamed' : 'whole'}`;
      let usage;
      if (stream) {
        const answer = await answerOf(response, true);
        assert.equal(answer.error, null, what);
        usage = answer.events.find((e) => e.event === 'done').data.usage;
      } else {
        assert.equal(response.status, 200, what);
        usage = (await response.json()).usage;
      }
      sameFigures(usage, figures, what);
      // An estimate's cost is its counts at the model's prices.
      if (figures.estimated) {
        assert.equal(Math.round(usage.cost * 1e10), Math.round(((usage.input_tokens * PRICES.input + usage.output_tokens * PRICES.output) / 1e6) * 1e10), what);
      }
      const kept = await (await fetch(gateway.url(`/api/conversations/${conversation}`), { headers: { Authorization: `Bearer ${TOKEN}` } })).json();
      assert.deepEqual(kept.messages.at(-1).usage, usage, `${what}, kept`);
    }
  }

  // Figures sent back with an earlier answer are kept only when whole and
  // sound; the provider never sees them.
  const earlier = [
    // [usage sent back, kept]
    [{ input_tokens: 5, output_tokens: 7, cost: 0.001, priced: true, estimated: false, currency: 'EUR' }, true],
    [{ input_tokens: 5, output_tokens: 7, cost: null, priced: false, estimated: true, currency: 'USD' }, true],
    [{ input_tokens: 5, output_tokens: 7, cost: 0, priced: false, estimated: false, currency: 'USD' }, false],
    [{ input_tokens: 5, output_tokens: 7, cost: null, priced: true, estimated: false, currency: 'USD' }, false],
    [{ input_tokens: -1, output_tokens: 7, cost: 0.1, priced: true, estimated: false, currency: 'USD' }, false],
    [{ input_tokens: 5, output_tokens: 7, cost: 0.1, priced: true, estimated: false, currency: 'dollars' }, false],
    [{ input_tokens: 5, output_tokens: 7, cost: 0.1, priced: true, currency: 'USD' }, false],
    ['5 tokens', false],
  ];
  for (const [index, [usage, keptIt]] of earlier.entries()) {
    const conversation = `earlier-${index}`;
    const messages = [
      { role: 'user', content: 'first' },
      { role: 'assistant', content: 'an answer', model: 'openai/priced-model', usage },
      { role: 'user', content: 'second' },
    ];
    assert.equal((await answerOf(await chat(gateway, '', { messages, conversation }), false)).error, null);
    const kept = await (await fetch(gateway.url(`/api/conversations/${conversation}`), { headers: { Authorization: `Bearer ${TOKEN}` } })).json();
    assert.deepEqual(kept.messages[1].usage, keptIt ? usage : undefined, JSON.stringify(usage));
  }
});

// The line under each answer, as [model, tokens, cost, estimated?].
const LINES = `[...document.querySelectorAll('.msg.assistant .reply-meta')].map((line) => [
  line.querySelector('.reply-model')?.textContent ?? null,
  line.querySelector('.reply-tokens')?.textContent ?? null,
  line.querySelector('.reply-cost')?.textContent ?? null,
  !!line.querySelector('.reply-estimated'),
])`;

test('the line under each answer shows its tokens and cost, "unpriced" and the estimate\'s mark, after a reload and reopened', async (t) => {
  const { gateway, folder } = await gatewayWith(t, 'openai/priced-model', { mock: usageProvider(), configure: withModels() });
  const browser = await browserFor(t);
  await browser.open(await chatAddress(gateway));
  await browser.until("document.getElementById('model').textContent !== '…'");
  for (const [index, [model]] of CASES.entries()) {
    await choose(gateway, folder, `openai/${model}`);
    await ask(browser, `question ${index}`);
    await browser.until(`${count('.msg.assistant:not(.pending) .reply-cost')} === ${index + 1} && !document.getElementById('send').hidden`, WAIT_MS);
  }
  const wanted = [
    ['Alias of openai/priced-model', `${COUNTS.input} → ${COUNTS.output} tokens`, '$0.017', false],
    ['unpriced-model', `${COUNTS.input} → ${COUNTS.output} tokens`, 'unpriced', false],
    ['free-model', `${COUNTS.input} → ${COUNTS.output} tokens`, '$0.00', false],
  ];
  const check = (lines, when) => {
    assert.deepEqual(lines.slice(0, 3), wanted, when);
    // The estimate: its mark, the word for screen readers, and a cost that
    // is a real amount, since the model has prices.
    const [name, tokens, cost, estimated] = lines[3];
    assert.equal(name, 'nocount-model', when);
    assert.match(tokens, /^≈estimated: [\d,]+ → [\d,]+ tokens$/, when);
    assert.match(cost, /^\$0\.\d+$/, when);
    assert.equal(estimated, true, when);
  };
  check(await browser.evaluate(LINES), 'as answered');
  const line = await browser.evaluate("document.querySelector('.msg.assistant .reply-meta').textContent");
  assert.match(line, new RegExp(`^Alias of openai/priced-model · [\\d.]+ sec · ${COUNTS.input} → ${COUNTS.output} tokens · \\$0\\.017$`));

  // A reload keeps the line, as the page keeps the answer.
  await browser.open(gateway.url('/'));
  await browser.until(`${count('.msg.assistant .reply-cost')} === 4`);
  check(await browser.evaluate(LINES), 'after a reload');

  // Opened again from the list, where the gateway kept it.
  await browser.evaluate("document.getElementById('new-chat').click()");
  await browser.evaluate("document.getElementById('history').click()");
  await browser.until(`${count('#history-list li')} === 1 && !document.getElementById('history-list').hasAttribute('aria-busy')`);
  await browser.evaluate("document.querySelector('#history-list li .open, #history-list li button').click()");
  await browser.until(`${count('.msg.assistant .reply-cost')} === 4`);
  check(await browser.evaluate(LINES), 'reopened');

  // In German the numbers and the money are written as German writes them.
  const german = await Browser.launch({ width: 900, height: 800 });
  t.after(() => german.close());
  const { userAgent } = await german.call('Browser.getVersion');
  await german.call('Emulation.setUserAgentOverride', { userAgent, acceptLanguage: 'de-DE,de' });
  await german.open(await chatAddress(gateway));
  await german.evaluate(`sessionStorage.setItem('kestrune.conversation', JSON.stringify([
    { role: 'user', content: 'frage' },
    { role: 'assistant', content: 'antwort', modelName: 'Priced', usage: { input_tokens: 1234, output_tokens: 567, cost: 0.0042, priced: true, estimated: false, currency: 'USD' } },
    { role: 'user', content: 'frage' },
    { role: 'assistant', content: 'antwort', modelName: 'Priced', usage: { input_tokens: 12345, output_tokens: 5, cost: 1.5, priced: true, estimated: false, currency: 'EUR' } },
  ]))`);
  await german.open(gateway.url('/'));
  await german.until(`${count('.msg.assistant .reply-cost')} === 2`);
  assert.deepEqual((await german.evaluate(LINES)).map(([, tokens, cost]) => [tokens, cost]), [
    ['1.234 → 567 Tokens', '0,0042\u00a0$'],
    ['12.345 → 5 Tokens', '1,50\u00a0€'],
  ]);
});

test('a turn past the spending cap pauses the chat with the notice, which lets exactly one turn through', async (t) => {
  let asked = 0;
  const provider = usageProvider();
  const { gateway } = await gatewayWith(t, 'openai/priced-model', {
    mock: (request, res) => { asked += 1; provider(request, res); },
    configure: withModels({ usage: { dailyCap: 0.03 } }),
  });
  const browser = await browserFor(t, { width: 800, height: 700 });
  await browser.open(await chatAddress(gateway));
  await browser.until("document.getElementById('model').textContent !== '…'");
  // Two calls of 0.017 pass the cap of 0.03: the third turn is held.
  for (const [index, question] of ['one', 'two'].entries()) {
    await ask(browser, question);
    await browser.until(`${count('.msg.assistant:not(.pending) .reply-cost')} === ${index + 1} && !document.getElementById('send').hidden`, WAIT_MS);
  }
  assert.equal(asked, 2);
  await ask(browser, 'three');
  await browser.until(count('.cap-notice'), WAIT_MS);
  // Something typed meanwhile is the draft, and stays.
  await browser.type('a draft');
  const paused = await browser.evaluate(`({
    text: document.querySelector('.cap-notice-text').textContent,
    choices: [...document.querySelectorAll('.cap-notice button, .cap-notice a')].map((c) => [c.tagName, c.textContent, c.getAttribute('href')]),
    errors: ${count('.msg.error')},
    questions: [...document.querySelectorAll('.msg.user')].map((m) => m.textContent),
    answers: ${count('.msg.assistant')},
    draft: document.getElementById('input').value,
  })`);
  assert.deepEqual(paused, {
    text: 'Paused: today\'s spending cap of $0.03 is reached.',
    choices: [['BUTTON', 'Continue this once', null], ['A', 'Raise the cap', '/usage'], ['BUTTON', 'Stop', null]],
    errors: 0,
    questions: ['one', 'two', 'three'],
    answers: 2,
    draft: 'a draft',
  });
  assert.equal(asked, 2, 'the held turn asks no provider');
  // Said once to screen readers.
  const said = await browser.until("document.getElementById('announce').textContent");
  assert.equal(said, 'Paused: today\'s spending cap of $0.03 is reached.');

  // "Continue this once", clicked twice: one turn through, one request more.
  await browser.evaluate("(() => { const once = document.querySelector('.cap-notice-once'); once.click(); once.click(); })()");
  await browser.until(`${count('.msg.assistant:not(.pending) .reply-cost')} === 3 && !document.getElementById('send').hidden`, WAIT_MS);
  assert.equal(asked, 3);
  assert.deepEqual(await browser.evaluate(`[${count('.cap-notice')}, ${count('.msg.user')}, document.getElementById('input').value]`), [0, 3, 'a draft']);
  assert.match(await browser.evaluate("document.querySelectorAll('.msg.assistant')[2].textContent"), /You asked: three/);

  // The next turn is held again; "Stop" puts the notice away and leaves
  // the draft and the conversation.
  await browser.evaluate("document.getElementById('input').value = ''");
  await ask(browser, 'four');
  await browser.until(count('.cap-notice'), WAIT_MS);
  await browser.type('the next draft');
  await browser.evaluate("document.querySelector('.cap-notice-stop').click()");
  assert.deepEqual(await browser.evaluate(`[${count('.cap-notice')}, ${count('.msg.assistant')}, document.getElementById('input').value, document.activeElement.id]`),
    [0, 3, 'the next draft', 'input']);
  assert.equal(asked, 3);
});

test('inside the chat window "Raise the cap" opens the program\'s settings', async (t) => {
  const { gateway } = await gatewayWith(t, 'openai/priced-model', { mock: usageProvider(), configure: withModels({ usage: { monthlyCap: 0.01 } }) });
  assert.equal((await answerOf(await chat(gateway, 'past the cap'), false)).error, null);
  const browser = await browserFor(t, { width: 800, height: 700 });
  await browser.beforeEachPage(CHAT_WINDOW_STAND_IN);
  await browser.open(await chatAddress(gateway));
  await browser.until("document.getElementById('model').textContent !== '…'");
  await ask(browser, 'held');
  await browser.until(count('.cap-notice'), WAIT_MS);
  assert.deepEqual(await browser.evaluate("[...document.querySelectorAll('.cap-notice button')].map((b) => b.textContent)"),
    ['Continue this once', 'Raise the cap', 'Stop']);
  await browser.evaluate("document.querySelector('.cap-notice-raise').click()");
  const posted = await browser.until("window.__posted.filter((m) => JSON.parse(m).cmd !== 'announce')");
  assert.deepEqual(posted, ['{"cmd":"hello"}', '{"cmd":"open-settings"}']);
  // The window is told the pause, once, as it is told every notice.
  const announced = await browser.until("window.__posted.filter((m) => JSON.parse(m).cmd === 'announce').map((m) => JSON.parse(m).text)");
  assert.deepEqual(announced, ['Paused: this month\'s spending cap of $0.01 is reached.']);
});

test('the chat links to the usage page, in the page\'s language', async (t) => {
  const { gateway } = await gatewayWith(t, 'openai/echo');
  for (const [accept, tag] of [['en', 'en'], ['ar', 'ar'], ['ja', 'ja']]) {
    const browser = await Browser.launch({ width: 480, height: 700 });
    try {
      const { userAgent } = await browser.call('Browser.getVersion');
      await browser.call('Emulation.setUserAgentOverride', { userAgent, acceptLanguage: accept });
      await browser.open(await chatAddress(gateway));
      const link = await browser.evaluate(`(() => {
        const link = document.getElementById('usage-link');
        return [link.getAttribute('href'), link.getAttribute('aria-label'), link.title, document.documentElement.scrollWidth <= 480];
      })()`);
      assert.deepEqual(link, ['/usage', TEXTS[tag].texts.UsageLink, TEXTS[tag].texts.UsageLinkTip, true], tag);
      await browser.navigateBy("document.getElementById('usage-link').click()");
      await browser.until("location.pathname === '/usage' && document.body?.dataset.state === 'ready'", WAIT_MS);
    } finally {
      await browser.close();
    }
  }
});
