// Pictures of the usage page, light and dark, in English and Arabic, over a
// usage record seeded with a month of calls of three providers (one model
// without a price, one counted by estimate); and of the chat paused by its
// monthly cap, with the notice that says so.
// Usage (with the Node.js of the runtime bundle):
//   node gateway/scripts/usage_screenshots.mjs <output folder> [width] [height]

import fs from 'node:fs';
import path from 'node:path';
import { Browser } from '../test/browser.mjs';
import { chat, chatAddress, gatewayWith, TOKEN } from '../test/helpers.mjs';
import { daysAgo, seedCalls } from '../test/usage_seed.mjs';
import { usageProvider } from '../test/usage_provider.mjs';

const [out = '.', width = '1000', height = '1090'] = process.argv.slice(2);
const WAIT_MS = 15000;

const PRICES = { input: 3, output: 15, cacheRead: 0.3, cacheWrite: 3.75 };

// A month of calls that looks like a month of work: weekdays busier than
// weekends, drawn from a fixed sequence so every run gives the same picture.
function seededMonth() {
  let state = 20261214;
  const next = () => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return state / 2147483648;
  };
  const calls = [];
  for (let ago = 29; ago >= 0; ago--) {
    const day = daysAgo(ago);
    const weekday = ![0, 6].includes(new Date(`${day}T12:00:00`).getDay());
    const scale = weekday ? 1 : 0.3;
    const spend = [
      ['anthropic', 'claude-sonnet-4-5', 0.55 + next() * 0.9],
      ['openai', 'gpt-4.1', 0.15 + next() * 0.5],
      ['google', 'gemini-2.5-flash', next() < 0.6 ? 0.05 + next() * 0.25 : 0],
    ];
    for (const [provider, model, cost] of spend) {
      if (cost === 0) continue;
      calls.push({ day, provider, model, input: Math.round(cost * scale * 90000), output: Math.round(cost * scale * 14000), cost: Math.round(cost * scale * 10000) / 10000 });
    }
    if (ago % 4 === 1) calls.push({ day, provider: 'openai', model: 'gpt-4.1-mini', input: 5200, output: 800, cost: 0.0034, estimated: true });
    if (ago % 3 === 0) calls.push({ day, provider: 'local', model: 'llama-3.1-8b', input: 2400, output: 610, cost: null });
  }
  return calls;
}

async function until(check, what) {
  const deadline = performance.now() + WAIT_MS;
  for (;;) {
    if (await check()) return;
    if (performance.now() >= deadline) throw new Error(`${what}: not within ${WAIT_MS} ms`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

const cleanups = [];
const context = { after: (fn) => cleanups.push(fn) };

async function browserFor(scheme, languages) {
  const browser = await Browser.launch({ width: Number(width), height: Number(height) });
  cleanups.push(() => browser.close());
  const { userAgent } = await browser.call('Browser.getVersion');
  await browser.call('Emulation.setUserAgentOverride', { userAgent, acceptLanguage: languages });
  await browser.colorScheme(scheme);
  return browser;
}

// The question the cap held back stays in the message box.
const HELD_BACK = { en: 'Now write a short email to the team about it.', ar: 'اكتب الآن رسالة قصيرة إلى الفريق عن ذلك.' };

const CONVERSATIONS = {
  en: [
    { role: 'user', content: 'Summarise the quarterly report in five bullet points.' },
    { role: 'assistant', content: '- Revenue grew **12 %** over the last quarter.\n- Costs stayed flat.\n- Two new markets opened.\n- Hiring slowed in the autumn.\n- The outlook for next year is cautious but positive.' },
  ],
  ar: [
    { role: 'user', content: 'لخّص التقرير الفصلي في خمس نقاط.' },
    { role: 'assistant', content: '- نمت الإيرادات بنسبة **12٪** خلال الربع الأخير.\n- بقيت التكاليف ثابتة.\n- افتُتح سوقان جديدان.\n- تباطأ التوظيف في الخريف.\n- التوقعات للعام المقبل حذرة لكنها إيجابية.' },
  ],
};

try {
  const { gateway, folder } = await gatewayWith(context, 'anthropic/claude-sonnet-4-5', {
    mock: usageProvider(),
    agentsMd: '# Office Helper\n\nYou help with office work.\n',
    configure: (config) => {
      for (const provider of Object.values(config.models.providers)) provider.models = [{ id: 'claude-sonnet-4-5', name: 'Claude Sonnet 4.5', cost: PRICES }];
      config.agents.defaults.models = { 'anthropic/claude-sonnet-4-5': { alias: 'Claude Sonnet 4.5' } };
      config.usage = { monthlyCap: 50, dailyCap: 3 };
    },
  });
  seedCalls(folder, seededMonth());
  fs.mkdirSync(out, { recursive: true });

  for (const [lang, languages] of [['en', 'en-US,en'], ['ar', 'ar,en;q=0.5']]) {
    for (const scheme of ['light', 'dark']) {
      const browser = await browserFor(scheme, languages);
      await browser.open(await chatAddress(gateway, '/usage'));
      await browser.until("document.body.dataset.state === 'ready'", WAIT_MS);
      await new Promise((resolve) => setTimeout(resolve, 300));
      const file = path.join(out, `chat_usage_${scheme}_${lang}.png`);
      await browser.screenshot(file);
      console.log(file);
    }
  }

  // The month's cap lowered below what was spent: the next turn is refused
  // with the answer the chat turns into its notice.
  // Early in a month less was spent; the cap is then half of it.
  const state = () => fetch(gateway.url('/api/usage/state'), { headers: { Authorization: `Bearer ${TOKEN}` } }).then((r) => r.json());
  const { month } = (await state()).spent;
  const configFile = path.join(folder, '.kestrune', 'kestrune.json');
  const config = JSON.parse(fs.readFileSync(configFile, 'utf8'));
  config.usage = { monthlyCap: month >= 10 ? 10 : Math.max(0.01, Math.floor(month * 50) / 100) };
  fs.writeFileSync(`${configFile}.new`, JSON.stringify(config, null, 2));
  fs.renameSync(`${configFile}.new`, configFile);
  await until(async () => (await state()).paused, 'the pause');
  const refused = await chat(gateway, HELD_BACK.en);
  if (refused.status !== 409) throw new Error(`the turn was not refused: HTTP ${refused.status}`);
  const refusal = await refused.json();

  for (const [lang, languages] of [['en', 'en-US,en'], ['ar', 'ar,en;q=0.5']]) {
    const browser = await browserFor('light', languages);
    await browser.size(Number(width), 640);
    await browser.beforeEachPage(`sessionStorage.setItem('kestrune.conversation', ${JSON.stringify(JSON.stringify(CONVERSATIONS[lang]))});`);
    await browser.open(await chatAddress(gateway));
    await browser.until("document.getElementById('agent').textContent !== ''", WAIT_MS);
    await browser.evaluate("document.getElementById('input').focus()");
    await browser.type(HELD_BACK[lang]);
    await browser.evaluate(`import('/assets/cap_notice.js').then(({ capNotice }) => {
      const notice = capNotice(${JSON.stringify(refusal)}, { resend() {}, raiseCap() {}, stop() {} });
      document.getElementById('log').append(notice);
      document.getElementById('scroller').scrollTop = 1e6;
    })`);
    await browser.until("getComputedStyle(document.querySelector('.cap-notice')).borderInlineStartWidth === '4px'", WAIT_MS);
    const file = path.join(out, `chat_cap_paused_${lang}.png`);
    await browser.screenshot(file);
    console.log(file);
  }
} finally {
  for (const fn of cleanups.reverse()) await fn();
}
