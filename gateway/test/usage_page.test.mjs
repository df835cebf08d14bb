// The usage page of a real gateway, driven in headless Chromium: served to
// a session only; its chart of the last 30 days stacked by provider; the
// table by model that shows an unpriced model as unpriced, never as 0; the
// caps; the CSV export of the chosen period; Arabic laid out right to left
// with no English left. And the notice of a chat paused by its cap, which
// lets exactly one turn through.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { localizePage } from '../src/page_language.mjs';
import TEXTS from '../web/texts.js';
import { Browser } from './browser.mjs';
import { answerOf, chat, chatAddress, gatewayWith, sessionCookiePair, tempFolder, TOKEN } from './helpers.mjs';
import { COUNTS, usageProvider } from './usage_provider.mjs';
import { daysAgo, seedCalls } from './usage_seed.mjs';

const WAIT_MS = 10000;
const WEB = path.join(path.dirname(new URL(import.meta.url).pathname), '..', 'web');
// Per million tokens; a call of COUNTS at these prices costs 0.017.
const PRICES = { input: 100, output: 200, cacheRead: 50, cacheWrite: 125 };
const CALL_COST = 0.017;

function withModels(extra = {}) {
  return (config) => {
    for (const provider of Object.values(config.models.providers)) provider.models = [{ id: 'priced-model', cost: PRICES }];
    Object.assign(config, extra);
  };
}

// Days within the chart and one before it, with a model of no price and
// one counted by estimate.
const SEEDED = [
  { day: daysAgo(3), provider: 'anthropic', model: 'claude-test', cost: 0.25 },
  { day: daysAgo(3), provider: 'openai', model: 'gpt-test', cost: 0.5 },
  { day: daysAgo(10), provider: 'anthropic', model: 'claude-test', cost: 1.25, estimated: true },
  { day: daysAgo(10), provider: 'local', model: 'unpriced-model', cost: null },
  { day: daysAgo(12), provider: 'local', model: 'unpriced-model', cost: null },
  // Before the 30 days: in no chart, only in a longer period.
  { day: daysAgo(40), provider: 'google', model: 'gemini-test', cost: 3 },
];

async function seededGateway(t, extra = {}) {
  const setup = await gatewayWith(t, 'openai/priced-model', { mock: usageProvider(), configure: withModels(extra) });
  // One call of today through the provider, the rest written beforehand.
  const answer = await answerOf(await chat(setup.gateway, 'today\'s question'), false);
  assert.equal(answer.error, null);
  seedCalls(setup.folder, SEEDED);
  return setup;
}

async function browserIn(t, languages, options = { width: 1000, height: 900 }) {
  const browser = await Browser.launch(options);
  t.after(() => browser.close());
  const { userAgent } = await browser.call('Browser.getVersion');
  await browser.call('Emulation.setUserAgentOverride', { userAgent, acceptLanguage: languages });
  return browser;
}

async function openUsage(browser, gateway) {
  await browser.open(await chatAddress(gateway, '/usage'));
  await browser.until("document.body.dataset.state === 'ready'", WAIT_MS);
}

const CHART = "Chart.getChart(document.getElementById('chart'))";

// Each row of the table by model as [model, estimated?, cost cell's text].
const MODEL_ROWS = `[...document.querySelectorAll('#models-body tr')].map((row) => [
  row.querySelector('.model-name').textContent,
  !!row.querySelector('.tag.estimated'),
  row.lastElementChild.textContent.trim(),
])`;

test('every text the usage page and the notice name exists, and the page is made in every language', () => {
  const html = fs.readFileSync(path.join(WEB, 'usage.html'), 'utf8');
  const scripts = ['usage.js', 'cap_notice.js'].map((name) => fs.readFileSync(path.join(WEB, name), 'utf8')).join('\n');
  const named = new Set([
    ...[...html.matchAll(/data-text(?:-[a-z-]+)?="(\w+)"/g)].map((m) => m[1]),
    ...[...scripts.matchAll(/\bt\('(\w+)'/g)].map((m) => m[1]),
    ...[...scripts.matchAll(/'(Cap[A-Z]\w+)'/g)].map((m) => m[1]),
  ]);
  assert.ok(named.size > 30, `only ${named.size} texts found`);
  assert.deepEqual([...named].filter((key) => !Object.hasOwn(TEXTS.en.texts, key)), []);
  // The English of the markup is the language file's.
  for (const [, key, text] of html.matchAll(/data-text="(\w+)"[^>]*>([^<]*)</g)) assert.equal(text, TEXTS.en.texts[key], key);
  for (const tag of Object.keys(TEXTS)) {
    const page = localizePage(html, tag);
    assert.match(page, new RegExp(`<html lang="${tag}" dir="${TEXTS[tag].dir}">`), tag);
    if (tag !== 'en') assert.ok(!page.includes('>Usage and spending<'), tag);
  }
});

test('the usage page is served to a session or the bearer only, in the language asked for', async (t) => {
  const { gateway } = await gatewayWith(t, 'openai/echo');
  const cookie = await sessionCookiePair(gateway);
  const cases = [
    // [what, headers, status, the page's start]
    ['nothing', {}, 401, /Open the chat from the chat window/],
    ['a wrong bearer', { Authorization: 'Bearer nope' }, 401, /Open the chat from the chat window/],
    ['the session', { Cookie: cookie }, 200, /<html lang="en" dir="ltr">/],
    ['the bearer', { Authorization: `Bearer ${TOKEN}` }, 200, /<html lang="en" dir="ltr">/],
    ['the session, in Arabic', { Cookie: cookie, 'Accept-Language': 'ar' }, 200, /<html lang="ar" dir="rtl">/],
  ];
  for (const [what, headers, status, start] of cases) {
    const response = await fetch(gateway.url('/usage'), { headers });
    const body = await response.text();
    assert.equal(response.status, status, what);
    assert.match(body, start, what);
    if (status === 200) {
      assert.match(response.headers.get('content-security-policy'), /script-src 'self'/, what);
      assert.match(body, /src="\/assets\/usage\.js"/, what);
    }
  }
  // Opened with a code, as the chat window opens it: traded for the session.
  const opened = await fetch(await chatAddress(gateway, '/usage'), { redirect: 'manual' });
  assert.equal(opened.status, 303);
  assert.equal(opened.headers.get('location'), '/usage');
  // The page's script and the chart library come with the session too.
  for (const asset of ['/assets/usage.js', '/assets/cap_notice.js', '/assets/vendor/chart.js']) {
    assert.equal((await fetch(gateway.url(asset))).status, 401, asset);
    const response = await fetch(gateway.url(asset), { headers: { Cookie: cookie } });
    assert.equal(response.status, 200, asset);
    assert.match(response.headers.get('content-type'), /^text\/javascript/, asset);
  }
  // The page is no asset of its own.
  assert.equal((await fetch(gateway.url('/assets/usage.html'), { headers: { Cookie: cookie } })).status, 404);
});

test('the report by day and provider keys each day\'s providers and counts their unpriced calls; the older groups stay as they were', async (t) => {
  const { gateway } = await seededGateway(t);
  const report = async (query) => {
    const response = await fetch(gateway.url(`/api/usage${query}`), { headers: { Authorization: `Bearer ${TOKEN}` } });
    assert.equal(response.status, 200, query);
    return response.json();
  };
  const today = daysAgo(0);
  const byBoth = await report(`?from=${daysAgo(12)}&to=${today}&group=day-provider`);
  assert.deepEqual(byBoth.rows.map((row) => [row.key, row.cost, row.priced, row.estimated, row.calls, row.unpriced_calls]), [
    [`${daysAgo(12)}/local`, null, false, false, 1, 1],
    [`${daysAgo(10)}/anthropic`, 1.25, true, true, 1, 0],
    [`${daysAgo(10)}/local`, null, false, false, 1, 1],
    [`${daysAgo(3)}/anthropic`, 0.25, true, false, 1, 0],
    [`${daysAgo(3)}/openai`, 0.5, true, false, 1, 0],
    [`${today}/openai`, CALL_COST, true, false, 1, 0],
  ]);
  const byDay = await report(`?from=${daysAgo(3)}&to=${daysAgo(3)}`);
  assert.deepEqual(byDay.rows, [{ key: daysAgo(3), input_tokens: 2000, output_tokens: 400, cost: 0.75, priced: true, estimated: false }]);
  for (const group of ['day', 'provider', 'model']) {
    for (const row of (await report(`?group=${group}`)).rows) assert.deepEqual(Object.keys(row), ['key', 'input_tokens', 'output_tokens', 'cost', 'priced', 'estimated'], group);
  }
});

test('the usage page: 30 days stacked by provider, unpriced as such, the caps, the export of the chosen period, light and dark', async (t) => {
  const { gateway } = await seededGateway(t, { usage: { monthlyCap: 50, dailyCap: 2 } });
  const downloads = tempFolder(t);
  const browser = await browserIn(t, 'en-US,en');
  await browser.call('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  await browser.colorScheme('light');
  await openUsage(browser, gateway);

  // The chart: the last 30 days, today last, one stack per provider that
  // had a price; the unpriced one has no bar to draw.
  const chart = await browser.evaluate(`(() => { const c = ${CHART}; return {
    labels: c.data.labels, providers: c.data.datasets.map((d) => d.label),
    data: Object.fromEntries(c.data.datasets.map((d) => [d.label, d.data])),
    stacked: [c.options.scales.x.stacked, c.options.scales.y.stacked], reverse: c.options.scales.x.reverse,
  }; })()`);
  assert.equal(chart.labels.length, 30);
  assert.deepEqual(chart.providers, ['anthropic', 'openai']);
  assert.deepEqual(chart.stacked, [true, true]);
  assert.equal(chart.reverse, false);
  const at = (ago) => 29 - ago;
  assert.equal(chart.data.anthropic[at(3)], 0.25);
  assert.equal(chart.data.openai[at(3)], 0.5);
  assert.equal(chart.data.anthropic[at(10)], 1.25);
  assert.equal(chart.data.openai[at(0)], CALL_COST);
  assert.equal(chart.data.openai.filter((v) => v !== 0).length, 2);

  // Its text alternative: a summary as the canvas's name, and every day in
  // the hidden table, where the unpriced provider is named unpriced.
  const alternative = await browser.evaluate(`({
    label: document.getElementById('chart').getAttribute('aria-label'),
    head: [...document.querySelectorAll('#chart-table thead th')].map((c) => c.textContent),
    rows: document.querySelectorAll('#chart-table tbody tr').length,
    unpriced: [...document.querySelectorAll('#chart-table tbody td')].filter((c) => c.textContent === 'unpriced').length,
  })`);
  assert.match(alternative.label, /^Cost per day over the last 30 days: \$2\.02 in all, the most on .+ \(\$1\.25\)\.$/);
  assert.deepEqual(alternative.head, ['Day', 'anthropic', 'local', 'openai', 'Total']);
  assert.equal(alternative.rows, 30);
  assert.equal(alternative.unpriced, 2);

  // The table by model for the 30 days: the unpriced model is unpriced,
  // the estimate is marked.
  assert.deepEqual(await browser.evaluate(MODEL_ROWS), [
    ['anthropic/claude-test', true, '$1.50'],
    ['local/unpriced-model', false, 'unpriced'],
    ['openai/gpt-test', false, '$0.50'],
    ['openai/priced-model', false, '$0.017'],
  ]);
  assert.equal(await browser.evaluate("document.getElementById('estimated-note').hidden"), false);

  // The month and the day against their caps, and the calls they leave
  // out (those of this month only).
  const unpricedThisMonth = SEEDED.filter((c) => c.cost === null && c.day.slice(0, 7) === daysAgo(0).slice(0, 7)).length;
  const caps = await browser.evaluate(`({
    month: document.getElementById('month-cap').textContent, day: document.getElementById('day-cap').textContent,
    daySpent: document.getElementById('day-spent').textContent,
    note: document.getElementById('unpriced-month').hidden ? null : document.getElementById('unpriced-month').textContent,
    days: document.getElementById('unpriced-days').textContent,
  })`);
  assert.match(caps.month, /^of the \$50\.00 cap \(\d+%\)$/);
  assert.equal(caps.day, 'of the $2.00 cap (0%)');
  assert.equal(caps.daySpent, '$0.017');
  assert.equal(caps.note, unpricedThisMonth === 0 ? null : `Calls without a price are not counted: ${unpricedThisMonth}`);
  assert.equal(caps.days, 'Calls without a price are not counted: 2');

  // A longer period reaches the call before the chart; the export is of
  // the period chosen.
  const from = daysAgo(45);
  const to = daysAgo(5);
  await browser.evaluate(`(() => {
    for (const [id, value] of [['from', ${JSON.stringify(from)}], ['to', ${JSON.stringify(to)}]]) {
      const input = document.getElementById(id);
      input.value = value;
      input.dispatchEvent(new Event('change'));
    }
  })()`);
  await browser.until(`${MODEL_ROWS}.some(([model]) => model === 'google/gemini-test')`);
  assert.deepEqual(await browser.evaluate(MODEL_ROWS), [
    ['anthropic/claude-test', true, '$1.25'],
    ['google/gemini-test', false, '$3.00'],
    ['local/unpriced-model', false, 'unpriced'],
  ]);
  await browser.evaluate("document.getElementById('download').click()");
  const name = `usage-${from}-to-${to}.csv`;
  const file = path.join(downloads, name);
  await browser.until(`(async () => document.getElementById('announce').textContent !== '')()`);
  const deadline = performance.now() + WAIT_MS;
  while (!fs.existsSync(file) && performance.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 50));
  assert.ok(fs.existsSync(file), `${name} among ${fs.readdirSync(downloads)}`);
  const lines = fs.readFileSync(file, 'utf8').trim().split('\r\n');
  assert.equal(lines[0].split(',')[0], 'time');
  assert.deepEqual(lines.slice(1).map((line) => line.split(',')[3]).sort(), ['claude-test', 'gemini-test', 'unpriced-model', 'unpriced-model']);
  assert.equal(await browser.evaluate("document.getElementById('announce').textContent"), 'The CSV file was downloaded.');

  // A period that ends before it starts is said, not asked for.
  await browser.evaluate(`(() => { const input = document.getElementById('from'); input.value = ${JSON.stringify(daysAgo(0))}; input.dispatchEvent(new Event('change')); })()`);
  assert.equal(await browser.evaluate("document.getElementById('period-problem').textContent"), 'The start of the period must not be after its end.');

  // The chart follows the system into dark and back.
  const tickColour = `${CHART}.options.scales.x.ticks.color`;
  const light = await browser.evaluate(tickColour);
  await browser.colorScheme('dark');
  await browser.until(`${tickColour} !== ${JSON.stringify(light)}`);
  assert.equal(await browser.evaluate(tickColour), '#a2a8b2');
  assert.equal(await browser.evaluate("getComputedStyle(document.body).backgroundColor"), 'rgb(23, 24, 27)');
});

// Every text of the page a reader meets: visible text, that of the hidden
// table and the live region, and the titles and names of its elements.
const PAGE_TEXTS = `(() => {
  const found = [document.title];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.textContent.trim();
    const element = node.parentElement;
    if (text === '' || !element || element.closest('[hidden]')) continue;
    if (element.getClientRects().length > 0 || element.closest('.sr-only')) found.push(text);
  }
  for (const element of document.querySelectorAll('[title], [placeholder], [aria-label]')) {
    if (element.closest('[hidden]')) continue;
    for (const name of ['title', 'placeholder', 'aria-label']) {
      const value = element.getAttribute(name);
      if (value && value.trim() !== '') found.push(value.trim());
    }
  }
  const chart = ${CHART};
  found.push(...chart.data.labels);
  return found;
})()`;

const ENGLISH = Object.entries(TEXTS.en.texts).map(([key, text]) => ({
  key,
  pattern: new RegExp(`^${text.split('%s').map((part) => part.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')).join('.*')}$`, 's'),
}));

for (const [languages, tag] of [['ar,en;q=0.5', 'ar'], ['he', 'he']]) {
  test(`the usage page in ${tag}: right to left, the time axis too, and no English left`, async (t) => {
    const { gateway } = await seededGateway(t, { usage: { monthlyCap: 50 } });
    const browser = await browserIn(t, languages);
    await openUsage(browser, gateway);
    assert.deepEqual(await browser.evaluate('[document.documentElement.lang, document.documentElement.dir]'), [tag, 'rtl']);
    const texts = await browser.evaluate(PAGE_TEXTS);
    const english = texts.flatMap((text) => ENGLISH.filter(({ pattern }) => pattern.test(text)).map(({ key }) => `${key}: ${text}`));
    assert.deepEqual(english, []);
    assert.ok(texts.includes(TEXTS[tag].texts.UsageUnpricedCell), texts.join(' | '));
    assert.ok(texts.includes(TEXTS[tag].texts.UsageDownload), texts.join(' | '));
    // Time runs from right to left and the amounts stand on the right;
    // the page itself is mirrored.
    const layout = await browser.evaluate(`(() => {
      const chart = ${CHART};
      const x = chart.scales.x;
      const middle = document.documentElement.clientWidth / 2;
      const side = (element) => { const box = element.getBoundingClientRect(); return (box.left + box.right) / 2 < middle ? 'left' : 'right'; };
      return {
        today: x.getPixelForValue(29) < x.getPixelForValue(0) ? 'left' : 'right',
        amounts: chart.options.scales.y.position,
        legend: chart.options.plugins.legend.rtl,
        back: side(document.getElementById('back')),
        model: side(document.querySelector('.models thead th')),
      };
    })()`);
    assert.deepEqual(layout, { today: 'left', amounts: 'right', legend: true, back: 'right', model: 'right' });
  });
}

test('the paused notice names the cap in the page\'s language and lets exactly one turn through', async (t) => {
  const { gateway } = await gatewayWith(t, 'openai/priced-model', { mock: usageProvider(), configure: withModels({ usage: { dailyCap: 0.01 } }) });
  assert.equal((await answerOf(await chat(gateway, 'the first'), false)).error, null);
  const refused = await chat(gateway, 'the second');
  assert.equal(refused.status, 409);
  const refusal = await refused.json();
  assert.equal(refusal.code, 'ERR_SPENDING_CAP');

  const browser = await browserIn(t, 'en-US,en', { width: 800, height: 600 });
  // The page's requests to allow-once, counted as they leave.
  await browser.beforeEachPage(`
    window.__allowOnce = 0;
    const original = window.fetch.bind(window);
    window.fetch = (resource, options) => {
      if (String(resource).includes('/api/usage/allow-once')) window.__allowOnce += 1;
      return original(resource, options);
    };`);
  await openUsage(browser, gateway);

  // The text in several languages and currencies, as the page writes money.
  const cases = [
    // [language, refusal, expected]
    ['en', refusal, 'Paused: today\'s spending cap of $0.01 is reached.'],
    ['en', { ...refusal, period: 'month', cap: 1250, currency: 'USD' }, 'Paused: this month\'s spending cap of $1,250.00 is reached.'],
    ['de', { ...refusal, period: 'month', cap: 20, currency: 'EUR' }, 'Pausiert: Das Ausgabenlimit dieses Monats von 20,00\u00a0€ ist erreicht.'],
    ['ja', { ...refusal, period: 'day', cap: 5, currency: 'JPY' }, '一時停止中: 今日の費用上限 ￥5.00 に達しました。'],
  ];
  for (const [language, body, expected] of cases) {
    const text = await browser.evaluate(`import('/assets/cap_notice.js').then(({ capNoticeText }) => capNoticeText(${JSON.stringify(body)}, ${JSON.stringify(language)}))`);
    assert.equal(text, expected, `${language} ${body.period} ${body.currency}`);
  }

  await browser.evaluate(`import('/assets/cap_notice.js').then(({ capNotice }) => {
    window.__calls = { resend: 0, raise: [], stop: 0 };
    const notice = capNotice(${JSON.stringify(refusal)}, {
      resend: () => { window.__calls.resend += 1; },
      raiseCap: (refusal) => { window.__calls.raise.push(refusal.period); },
      stop: () => { window.__calls.stop += 1; },
    });
    notice.id = 'notice';
    document.querySelector('main').prepend(notice);
  })`);
  const notice = await browser.evaluate(`({
    text: document.querySelector('#notice .cap-notice-text').textContent,
    buttons: [...document.querySelectorAll('#notice button')].map((b) => b.textContent),
    name: document.getElementById(document.getElementById('notice').getAttribute('aria-labelledby')).textContent,
  })`);
  assert.deepEqual(notice, {
    text: 'Paused: today\'s spending cap of $0.01 is reached.',
    buttons: ['Continue this once', 'Raise the cap', 'Stop'],
    name: 'Paused: today\'s spending cap of $0.01 is reached.',
  });
  await browser.evaluate("document.querySelector('#notice .cap-notice-raise').click()");
  assert.deepEqual(await browser.evaluate('window.__calls.raise'), ['day']);

  // Clicked twice before the gateway answers: asked once, sent again once.
  await browser.evaluate("(() => { const once = document.querySelector('#notice .cap-notice-once'); once.click(); once.click(); })()");
  await browser.until('window.__calls.resend > 0');
  assert.deepEqual(await browser.evaluate('[window.__allowOnce, window.__calls.resend, !!document.getElementById("notice")]'), [1, 1, false]);
  // The gateway let one turn through, and one only.
  assert.equal((await chat(gateway, 'let through')).status, 200);
  assert.equal((await chat(gateway, 'held back again')).status, 409);

  // "Stop" puts the notice away and asks nothing.
  await browser.evaluate(`import('/assets/cap_notice.js').then(({ capNotice }) => {
    const notice = capNotice(${JSON.stringify(refusal)}, { stop: () => { window.__calls.stop += 1; } });
    notice.id = 'notice';
    document.querySelector('main').prepend(notice);
  })`);
  assert.deepEqual(await browser.evaluate("[...document.querySelectorAll('#notice button')].map((b) => b.textContent)"), ['Continue this once', 'Stop']);
  await browser.evaluate("document.querySelector('#notice .cap-notice-stop').click()");
  assert.deepEqual(await browser.evaluate('[window.__calls.stop, window.__allowOnce, !!document.getElementById("notice")]'), [1, 1, false]);
});

test('a notice whose allow-once is refused says so and can be tried again', async (t) => {
  const { gateway } = await gatewayWith(t, 'openai/echo');
  const browser = await browserIn(t, 'en-US,en', { width: 800, height: 600 });
  await openUsage(browser, gateway);
  const text = await browser.evaluate(`import('/assets/cap_notice.js').then(async ({ capNotice }) => {
    window.__resent = 0;
    const notice = capNotice({ code: 'ERR_SPENDING_CAP', period: 'month', cap: 10, spent: 10.5, currency: 'USD' }, {
      resend: () => { window.__resent += 1; },
      fetch: async () => new Response('{}', { status: 500 }),
    });
    document.querySelector('main').prepend(notice);
    notice.querySelector('.cap-notice-once').click();
    for (let i = 0; i < 100 && notice.querySelector('.cap-notice-problem').hidden; i++) await new Promise((r) => setTimeout(r, 20));
    return [notice.querySelector('.cap-notice-problem').textContent, notice.querySelector('.cap-notice-once').disabled, notice.isConnected];
  })`);
  assert.deepEqual(text, ['The turn could not be let through (the gateway answered with HTTP status 500).', false, true]);
  assert.equal(await browser.evaluate('window.__resent'), 0);
});
