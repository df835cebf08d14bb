// The web chat's find bar and conversation search, the files dropped or
// pasted into it, and the line under each answer, in a real browser: the
// words are found and scrolled to, with the highlight API or with marks;
// the list finds a conversation by a word of its text; a dropped text file
// reaches the provider inside the question, an image only for a model that
// reads images and then in the API's own form; a drop never leaves a path
// in the message box; the model and time under an answer outlive a reload.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { Browser } from './browser.mjs';
import { chat, chatAddress, gatewayWith, tempFolder, TOKEN } from './helpers.mjs';
import { usageProvider } from './usage_provider.mjs';

async function browserFor(t, options) {
  const browser = await Browser.launch(options);
  t.after(() => browser.close());
  return browser;
}

const count = (selector) => `document.querySelectorAll(${JSON.stringify(selector)}).length`;
const auth = { Authorization: `Bearer ${TOKEN}` };

// A provider of the usage tests that also keeps every request body.
function recordingProvider() {
  const bodies = [];
  const answer = usageProvider();
  return { bodies, mock: (request, res) => { bodies.push(request.body); answer(request, res); } };
}

// The smallest file that starts as a PNG does, in base64.
const PNG = Buffer.concat([Buffer.from('89504e470d0a1a0a0000000d49484452', 'hex'), Buffer.alloc(16, 1)]).toString('base64');

// Files handed to the page as a file manager's drop would: the files and
// their addresses, dropped on the message box.
function dropFiles(files, { uris = [] } = {}) {
  return `(() => {
    const transfer = new DataTransfer();
    for (const [name, type, base64, text] of ${JSON.stringify(files)}) {
      const body = base64 ? Uint8Array.from(atob(base64), (c) => c.charCodeAt(0)) : text;
      transfer.items.add(new File([body], name, { type }));
    }
    const uris = ${JSON.stringify(uris)};
    if (uris.length) transfer.setData('text/uri-list', uris.join('\\r\\n'));
    const box = document.getElementById('input');
    const prevented = [];
    for (const type of ['dragenter', 'dragover', 'drop']) {
      const event = new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: transfer });
      box.dispatchEvent(event);
      prevented.push(event.defaultPrevented);
    }
    return prevented;
  })()`;
}

async function openChat(browser, gateway) {
  await browser.open(await chatAddress(gateway));
  await browser.until("document.getElementById('agent').textContent !== ''");
}

async function ask(browser, text, answers) {
  await browser.evaluate("document.getElementById('input').focus()");
  if (text) await browser.type(text);
  await browser.press('Enter');
  await browser.until(`${count('.msg.assistant:not(.pending)')} === ${answers} && !document.getElementById('send').hidden`);
}

async function ctrlF(browser) {
  const base = { key: 'f', code: 'KeyF', windowsVirtualKeyCode: 70, modifiers: 2 };
  await browser.call('Input.dispatchKeyEvent', { type: 'rawKeyDown', ...base });
  await browser.call('Input.dispatchKeyEvent', { type: 'keyUp', ...base });
}

// Where the current place found is, against the conversation's view.
const CURRENT_PLACE = `(() => {
  const mark = document.querySelector('mark.find-match.current');
  const range = window.CSS?.highlights?.get('find-current') ? [...CSS.highlights.get('find-current')][0] : null;
  const box = (range ?? mark).getBoundingClientRect();
  const view = document.getElementById('scroller').getBoundingClientRect();
  return { text: range ? range.toString() : [...document.querySelectorAll('mark.find-match.current')].map((m) => m.textContent).join(''),
           visible: box.top >= view.top && box.bottom <= view.bottom, top: document.getElementById('scroller').scrollTop };
})()`;

// A stored conversation of many turns: the word is in a few of them, once
// split by bold type, and in the last answer, far below the first.
function longConversation() {
  const messages = [];
  for (let i = 0; i < 30; i += 1) {
    messages.push({ role: 'user', content: i === 2 ? 'Where does the Kestrel nest?' : `Question ${i} about the weather in spring` });
    messages.push({ role: 'assistant', content: i === 5 ? 'A **kes**trel hovers.\n\n- one\n- two' : i === 29 ? 'The last word: kestrel.' : `Answer ${i}: mild, with some rain.\n\nMore about it here.` });
  }
  messages.push({ role: 'user', content: 'And the KESTREL in winter?' });
  return messages;
}

const FIND_MODES = [
  ['the highlight API', ''],
  // An engine without the API: the places are marked in the text.
  ['marks in the text', 'window.Highlight = undefined;'],
];

test('Ctrl+F finds a word in a long conversation, counts and scrolls to each place', async (t) => {
  const { gateway } = await gatewayWith(t, 'openai/echo');
  const id = 'long-conversation-1';
  assert.equal((await chat(gateway, '', { messages: longConversation(), conversation: id })).status, 200);
  for (const [mode, setup] of FIND_MODES) {
    await t.test(mode, async (t) => {
      const browser = await browserFor(t, { width: 700, height: 500 });
      if (setup) await browser.beforeEachPage(setup);
      await openChat(browser, gateway);
      await browser.evaluate("document.getElementById('history').click()");
      await browser.until(`${count('#history-list li')} === 1`);
      await browser.evaluate("document.querySelector('#history-list .open').click()");
      await browser.until(`${count('.msg.assistant')} === 31`);
      const drawn = "[...document.querySelectorAll('.msg')].map((m) => m.innerHTML)";
      const before = await browser.evaluate(drawn);
      assert.equal(await browser.evaluate('Boolean(window.CSS?.highlights) && typeof Highlight === "function"'), setup === '');

      await ctrlF(browser);
      await browser.until("!document.getElementById('find-bar').hidden && document.activeElement.id === 'find-input'");
      await browser.type('kestrel');
      // Kestrel (the question), **kes**trel, kestrel (the last answer),
      // KESTREL (the last question) and the echo of it in the last answer.
      assert.equal(await browser.until("document.getElementById('find-count').textContent === '1 of 5 matches' && 'yes'"), 'yes');
      let place = await browser.evaluate(CURRENT_PLACE);
      assert.deepEqual([place.text, place.visible], ['Kestrel', true]);

      await browser.press('Enter');
      place = await browser.evaluate(CURRENT_PLACE);
      assert.equal(await browser.evaluate("document.getElementById('find-count').textContent"), '2 of 5 matches');
      assert.deepEqual([place.text, place.visible], ['kestrel', true]);
      // Back past the first: the last place, at the bottom of the answers.
      await browser.press('Enter', { shift: true });
      await browser.press('Enter', { shift: true });
      place = await browser.evaluate(CURRENT_PLACE);
      assert.equal(await browser.evaluate("document.getElementById('find-count').textContent"), '5 of 5 matches');
      assert.deepEqual([place.text.toLowerCase(), place.visible], ['kestrel', true]);
      await browser.evaluate("document.getElementById('scroller').scrollTop = 0");
      await browser.evaluate("document.getElementById('find-previous').click()");
      place = await browser.evaluate(CURRENT_PLACE);
      assert.equal(await browser.evaluate("document.getElementById('find-count').textContent"), '4 of 5 matches');
      assert.ok(place.visible && place.top > 0, JSON.stringify(place));

      await browser.evaluate("document.getElementById('find-input').value = 'nowhere-to-be-found'; document.getElementById('find-input').dispatchEvent(new Event('input'))");
      assert.equal(await browser.evaluate("document.getElementById('find-count').textContent"), 'No matches');

      // Escape closes the bar and gives the keyboard back; the answers are
      // as they were drawn.
      await browser.evaluate("document.getElementById('find-input').value = 'rain'; document.getElementById('find-input').dispatchEvent(new Event('input'))");
      await browser.press('Escape');
      assert.deepEqual(await browser.evaluate(`[document.getElementById('find-bar').hidden, document.activeElement.id, ${count('mark')},
        window.CSS?.highlights ? CSS.highlights.size : 0]`), [true, 'input', 0, 0]);
      assert.deepEqual(await browser.evaluate(drawn), before);
    });
  }
});

test('the conversation list finds a conversation by a word of its text', async (t) => {
  const { gateway } = await gatewayWith(t, 'openai/echo');
  const turn = (id, messages) => chat(gateway, '', { messages, conversation: id });
  assert.equal((await turn('trip-to-lisbon-01', [
    { role: 'user', content: 'Plan a trip' },
    { role: 'assistant', content: 'Take the night train through the Pyrenees.' },
    { role: 'user', content: 'Thanks' },
  ])).status, 200);
  assert.equal((await turn('recipes-0000001', [{ role: 'user', content: 'A soup for tonight' }])).status, 200);

  // The gateway: letter case aside, in a message or the title; without a
  // query the whole list as before.
  const listed = async (query) => (await (await fetch(gateway.url(`/api/conversations${query}`), { headers: auth })).json()).conversations;
  const cases = [
    ['', ['recipes-0000001', 'trip-to-lisbon-01']],
    ['?q=', ['recipes-0000001', 'trip-to-lisbon-01']],
    ['?q=pyrenees', ['trip-to-lisbon-01']],
    ['?q=NIGHT%20TRAIN', ['trip-to-lisbon-01']],
    ['?q=soup', ['recipes-0000001']],
    ['?q=a.', []],
    ['?q=volcano', []],
  ];
  for (const [query, ids] of cases) assert.deepEqual((await listed(query)).map((c) => c.id), ids, query);
  assert.match((await listed('?q=pyrenees'))[0].snippet, /night train through the Pyrenees/);
  assert.equal(Object.hasOwn((await listed(''))[0], 'snippet'), false);

  const browser = await browserFor(t);
  await openChat(browser, gateway);
  await browser.evaluate("document.getElementById('history').click()");
  await browser.until(`${count('#history-list li')} === 2`);
  await browser.evaluate("document.getElementById('history-search').focus()");
  await browser.type('Pyrenees');
  const titles = "[...document.querySelectorAll('#history-list .title')].map((e) => e.textContent)";
  assert.deepEqual(await browser.until(`${count('#history-list li')} === 1 && ${titles}`), ['Plan a trip']);
  assert.match(await browser.evaluate("document.querySelector('#history-list .snippet').textContent"), /Pyrenees/);
  await browser.evaluate("document.getElementById('history-search').value = 'volcano'; document.getElementById('history-search').dispatchEvent(new Event('input'))");
  await browser.until(`${count('#history-list li')} === 0 && !document.getElementById('history-note').hidden`);
  assert.equal(await browser.evaluate("document.getElementById('history-note').textContent"), 'No conversation holds these words.');
});

test('a dropped text file goes inside the question, and a drop leaves no path in the message box', async (t) => {
  const { bodies, mock } = recordingProvider();
  const { gateway } = await gatewayWith(t, 'openai/text-model', { mock });
  const browser = await browserFor(t);
  await openChat(browser, gateway);

  const prevented = await browser.evaluate(dropFiles([['table.csv', 'text/csv', null, 'city,days\nLisbon,4\n']], { uris: ['file:///home/someone/table.csv'] }));
  assert.deepEqual(prevented, [true, true, true]);
  await browser.until(`${count('#attachments .chip')} === 1`);
  assert.equal(await browser.evaluate("document.querySelector('#attachments .chip-name').textContent"), 'table.csv');
  assert.equal(await browser.evaluate("document.getElementById('input').value"), '');

  // A file taken away again goes nowhere.
  await browser.evaluate(dropFiles([['notes.md', '', null, '# Notes']]));
  await browser.until(`${count('#attachments .chip')} === 2`);
  assert.equal(await browser.evaluate("document.querySelectorAll('#attachments .chip-remove')[1].getAttribute('aria-label')"), 'Remove notes.md');
  await browser.evaluate("document.querySelectorAll('#attachments .chip-remove')[1].click()");
  await ask(browser, 'How long is the trip?', 1);
  assert.equal(await browser.evaluate(count('#attachments .chip')), 0);
  const question = bodies.at(-1).messages.at(-1);
  assert.equal(question.content, 'How long is the trip?\n\n```table.csv\ncity,days\nLisbon,4\n```');

  // A real drag from outside the page, with the file and its address as a
  // file manager gives them: the file is taken, its path never typed.
  const file = path.join(tempFolder(t), 'plan.txt');
  fs.writeFileSync(file, 'day one: Belém');
  const box = await browser.evaluate("(() => { const r = document.getElementById('input').getBoundingClientRect(); return { x: r.x + 10, y: r.y + 8 }; })()");
  const data = { items: [{ mimeType: 'text/uri-list', data: `file://${file}` }, { mimeType: 'text/plain', data: file }], files: [file], dragOperationsMask: 1 };
  for (const type of ['dragEnter', 'dragOver', 'drop']) await browser.call('Input.dispatchDragEvent', { type, ...box, data });
  await browser.until(`${count('#attachments .chip')} === 1`);
  assert.equal(await browser.evaluate("document.querySelector('#attachments .chip-name').textContent"), 'plan.txt');
  // An address alone, as some file managers drag it, is refused, not typed.
  const address = { items: [{ mimeType: 'text/uri-list', data: `file://${file}` }, { mimeType: 'text/plain', data: file }], dragOperationsMask: 1 };
  for (const type of ['dragEnter', 'dragOver', 'drop']) await browser.call('Input.dispatchDragEvent', { type, ...box, data: address });
  await browser.until("!document.getElementById('attach-notice').hidden");
  assert.equal(await browser.evaluate("document.getElementById('input').value"), '');
  await ask(browser, '', 2);
  assert.equal(bodies.at(-1).messages.at(-1).content, '```plan.txt\nday one: Belém\n```');

  // Pasted files are taken as dropped ones are.
  await browser.evaluate(`(() => {
    const transfer = new DataTransfer();
    transfer.items.add(new File(['print(1)'], 'run.py', { type: '' }));
    const event = new ClipboardEvent('paste', { bubbles: true, cancelable: true, clipboardData: transfer });
    document.getElementById('input').dispatchEvent(event);
    return event.defaultPrevented;
  })()`);
  await browser.until(`${count('#attachments .chip')} === 1`);
  assert.equal(await browser.evaluate("document.getElementById('input').value"), '');
});

test('files the chat cannot send are refused with the reason, and nothing is sent', async (t) => {
  const { bodies, mock } = recordingProvider();
  const { gateway } = await gatewayWith(t, 'openai/text-model', { mock });
  const browser = await browserFor(t);
  await openChat(browser, gateway);
  const cases = [
    ['an image for a model that reads text only', [['photo.png', 'image/png', PNG]], 'photo.png was not attached. This model does not take images.'],
    ['a file of another kind', [['report.pdf', 'application/pdf', PNG]], 'report.pdf was not attached. Only text files and images (PNG, JPEG, GIF, WebP) can be attached.'],
    ['a text file too large', [['big.txt', 'text/plain', null, 'x'.repeat(210 * 1024)]], 'big.txt was not attached. Text files may be at most 200 kB.'],
  ];
  for (const [what, files, said] of cases) {
    await browser.evaluate(dropFiles(files));
    await browser.until(`document.getElementById('attach-notice').textContent === ${JSON.stringify(said)}`, 5000).catch(async () => {
      assert.fail(`${what}: ${await browser.evaluate("document.getElementById('attach-notice').textContent")}`);
    });
    assert.equal(await browser.evaluate(count('#attachments .chip')), 0, what);
    assert.equal(await browser.evaluate("document.getElementById('send').disabled"), true, what);
    await browser.until(`document.getElementById('announce').textContent === ${JSON.stringify(said)}`);
  }
  assert.equal(bodies.length, 0);
  await ask(browser, 'Just text, then', 1);
  assert.deepEqual(bodies.at(-1).messages.at(-1), { role: 'user', content: 'Just text, then' });
});

test('an image for a model that reads images reaches the provider in its API\'s form', async (t) => {
  const browser = await browserFor(t);
  const expected = {
    openai: (message) => assert.deepEqual(message.content, [
      { type: 'text', text: 'What is this?' },
      { type: 'image_url', image_url: { url: `data:image/png;base64,${PNG}` } },
    ]),
    anthropic: (message) => assert.deepEqual(message.content, [
      { type: 'image', source: { type: 'base64', media_type: 'image/png', data: PNG } },
      { type: 'text', text: 'What is this?' },
    ]),
    google: (content) => assert.deepEqual(content.parts, [{ inlineData: { mimeType: 'image/png', data: PNG } }, { text: 'What is this?' }]),
  };
  for (const [api, check] of Object.entries(expected)) {
    await t.test(api, async (t) => {
      const { bodies, mock } = recordingProvider();
      const { gateway } = await gatewayWith(t, `${api}/vision-model`, {
        mock,
        configure: (config) => { config.models.providers[api].models = [{ id: 'vision-model', name: 'Vision', input: ['text', 'image'] }]; },
      });
      await openChat(browser, gateway);
      await browser.evaluate(dropFiles([['photo.png', 'image/png', PNG]]));
      await browser.until(`${count('#attachments .chip.image')} === 1`);
      await browser.evaluate("sessionStorage.clear()");
      await ask(browser, 'What is this?', 1);
      const body = bodies.at(-1);
      check((body.messages ?? body.contents).at(-1));
      assert.deepEqual(await browser.evaluate("[...document.querySelectorAll('.msg.user .msg-files li')].map((e) => e.textContent)"), ['photo.png']);
      // The conversation keeps the image by name; its bytes stay out of it.
      const id = await browser.evaluate("sessionStorage.getItem('kestrune.conversationId')");
      const kept = await (await fetch(gateway.url(`/api/conversations/${id}`), { headers: auth })).json();
      assert.deepEqual(kept.messages[0].images, [{ name: 'photo.png', type: 'image/png', size: Buffer.from(PNG, 'base64').length }]);
      assert.doesNotMatch(JSON.stringify(kept), new RegExp(PNG.slice(0, 20)));
    });
  }
});

test('the line under an answer names the model and its time, also after a reload', async (t) => {
  const { gateway } = await gatewayWith(t, 'openai/echo', { configure: (config) => { config.agents.defaults.models['openai/echo'].alias = 'GPT Test'; } });
  const browser = await browserFor(t);
  await openChat(browser, gateway);
  await ask(browser, 'hello', 1);
  const line = "document.querySelector('.msg.assistant .reply-meta')?.textContent";
  const shown = await browser.until(line);
  // The echo model has no prices and its provider gives no counts.
  assert.match(shown, /^GPT Test · \d+\.\d sec · ≈estimated: \d+ → \d+ tokens · unpriced$/);
  assert.equal(await browser.evaluate("document.querySelector('.reply-meta .reply-model').title"), 'openai/echo');

  // A reload of the tab, and the conversation opened again from the list.
  await browser.open(gateway.url('/'));
  assert.equal(await browser.until(line), shown);
  await browser.evaluate("sessionStorage.clear()");
  await browser.open(gateway.url('/'));
  await browser.until("document.getElementById('agent').textContent !== ''");
  await browser.evaluate("document.getElementById('history').click()");
  await browser.until(`${count('#history-list li')} === 1`);
  await browser.evaluate("document.querySelector('#history-list .open').click()");
  assert.equal(await browser.until(line), shown);

  // A later turn sends the earlier answer's line back, and it is kept.
  await ask(browser, 'again', 2);
  const id = await browser.evaluate("sessionStorage.getItem('kestrune.conversationId')");
  const kept = await (await fetch(gateway.url(`/api/conversations/${id}`), { headers: auth })).json();
  const answers = kept.messages.filter((m) => m.role === 'assistant');
  assert.deepEqual(answers.map((m) => [m.model, m.modelName, Number.isInteger(m.durationMs)]), [['openai/echo', 'GPT Test', true], ['openai/echo', 'GPT Test', true]]);
  assert.ok(shown.startsWith(`GPT Test · ${(answers[0].durationMs / 1000).toFixed(1)} sec · `), shown);
});
