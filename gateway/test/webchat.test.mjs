// The web chat in a real browser: opened with a one-time code that the
// address loses for a session, also through the forwarding page of "open in
// browser", and a session that has ended is said so; the header names model
// and agent, Enter sends and Shift+Enter breaks the line, answers render as
// Markdown with raw HTML shown as text, stop and new conversation work, and
// inside the chat window program the page greets it once and reports
// provider errors to its log.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { Browser, CHAT_WINDOW_STAND_IN } from './browser.mjs';
import { chatAddress, gatewayWith, sessionCode, tempFolder } from './helpers.mjs';

async function browserFor(t, options) {
  const browser = await Browser.launch(options);
  t.after(() => browser.close());
  return browser;
}

const count = (selector) => `document.querySelectorAll(${JSON.stringify(selector)}).length`;

test('a conversation in the web chat', async (t) => {
  const { gateway } = await gatewayWith(t, 'openai/echo', { agentsMd: '# Travel Planner\n\nYou plan trips.\n' });
  const browser = await browserFor(t, { width: 480, height: 800 });
  await browser.open(await chatAddress(gateway));

  assert.equal(await browser.evaluate('location.search'), '');
  assert.equal(await browser.until("document.getElementById('model').textContent === 'Alias of openai/echo' && document.getElementById('agent').textContent"), 'Agent: Travel Planner');
  assert.equal(await browser.evaluate('typeof window.__posted'), 'undefined', 'outside the chat window nothing is posted');

  // Shift+Enter breaks the line, Enter sends.
  await browser.evaluate("document.getElementById('input').focus()");
  await browser.type('look:');
  await browser.press('Enter', { shift: true });
  await browser.type('```js\nconsole.log(1 < 2)\n```\n<img src=x onerror="window.__hit=1"> and **bold**');
  assert.equal(await browser.evaluate(count('.msg.user')), 0);
  await browser.press('Enter');
  await browser.until(`${count('.msg.assistant:not(.pending)')} === 1`);

  const user = await browser.evaluate("document.querySelector('.msg.user').textContent");
  assert.match(user, /^look:\n```js\n/);
  const answer = await browser.evaluate(`(() => {
    const a = document.querySelector('.msg.assistant');
    return { code: a.querySelector('pre code')?.textContent, images: a.querySelectorAll('img').length,
             bold: a.querySelector('strong')?.textContent, text: a.textContent, copy: a.querySelector('.codeblock .codehead')?.textContent };
  })()`);
  assert.equal(answer.code, 'console.log(1 < 2)\n');
  assert.equal(answer.images, 0);
  assert.match(answer.text, /<img src=x onerror="window.__hit=1">/);
  assert.equal(answer.bold, 'bold');
  assert.equal(answer.copy, 'jsCopy');
  assert.match(answer.text, /^\[echo\] look:/);
  assert.equal(await browser.evaluate('window.__hit'), undefined);
  assert.equal(await browser.evaluate("document.getElementById('input').value"), '');

  // Usable at 480 pixels: nothing sticks out sideways.
  assert.ok(await browser.evaluate('document.documentElement.scrollWidth <= 480'));

  // A reload keeps the conversation; a new conversation clears it.
  await browser.open(gateway.url('/'));
  await browser.until(`${count('.msg.assistant')} === 1`);
  await browser.evaluate("document.getElementById('new-chat').click()");
  assert.equal(await browser.evaluate(count('.msg')), 0);
  assert.equal(await browser.evaluate("getComputedStyle(document.getElementById('empty')).display !== 'none'"), true);
});

test('stopping an answer in the web chat', async (t) => {
  const { gateway } = await gatewayWith(t, 'openai/slow-model');
  const browser = await browserFor(t);
  await browser.open(await chatAddress(gateway));
  await browser.evaluate("document.getElementById('input').focus()");
  // Forty words at 200 ms each: the answer runs long enough to be stopped.
  await browser.type(Array.from({ length: 40 }, (_, i) => `word${i}`).join(' '));
  await browser.press('Enter');
  await browser.until("!document.getElementById('stop').hidden && document.querySelector('.msg.assistant')?.textContent.length > 0");
  await browser.evaluate("document.getElementById('stop').click()");
  await browser.until(`${count('.msg.stopped-note')} === 1`);
  assert.equal(await browser.evaluate("document.getElementById('stop').hidden && !document.getElementById('send').hidden"), true);
  assert.match(await browser.evaluate("document.querySelector('.msg.assistant').textContent"), /^\[slow-model\]/);
  await gateway.waitFor(/model=openai\/slow-model stream stopped/);
});

test('inside the chat window program: one greeting, provider errors to its log', async (t) => {
  const { gateway } = await gatewayWith(t, 'openai/missing-model');
  const browser = await browserFor(t);
  await browser.beforeEachPage(CHAT_WINDOW_STAND_IN);
  await browser.open(await chatAddress(gateway));
  await browser.until("document.getElementById('agent').textContent !== ''");
  assert.deepEqual(await browser.evaluate('window.__posted'), ['{"cmd":"hello"}']);

  await browser.evaluate("document.getElementById('input').focus()");
  await browser.type('hello');
  await browser.press('Enter');
  const error = await browser.until("document.querySelector('.msg.error')?.textContent");
  assert.equal(error, 'model "openai/missing-model" not found');
  const logged = await browser.until('window.__logged.length > 0 && window.__logged');
  assert.equal(logged.length, 1);
  // The chat window looks for the unknown model in the escaped JSON form.
  assert.equal(/model \\"([^\\"]*)\\" not found/.exec(logged[0])?.[1], 'openai/missing-model');
  // Besides the greeting, only what the page asks the window to say.
  assert.deepEqual(await browser.evaluate("window.__posted.filter((m) => JSON.parse(m).cmd !== 'announce')"), ['{"cmd":"hello"}']);
});

// A reload (the chat window reloads whenever the gateway comes back) keeps
// the message being typed and the place scrolled to; a new conversation
// keeps the previous one in the list, which reopens and deletes them.
test('drafts, the scroll place and earlier conversations in the web chat', async (t) => {
  const { gateway } = await gatewayWith(t, 'openai/echo');
  const browser = await browserFor(t, { width: 640, height: 520 });
  await browser.open(await chatAddress(gateway));
  await browser.until("document.getElementById('agent').textContent !== ''");
  const answered = (n) => browser.until(`${count('.msg.assistant:not(.pending)')} === ${n} && !document.getElementById('send').hidden`);

  await browser.evaluate("document.getElementById('input').focus()");
  await browser.type(`Plan a trip to Lisbon:\n${Array.from({ length: 40 }, (_, i) => `- day ${i + 1}`).join('\n')}`);
  await browser.press('Enter');
  await answered(1);
  await browser.evaluate("document.getElementById('scroller').scrollTop = 200");
  await browser.until("sessionStorage.getItem('kestrune.scroll') === '200'");
  await browser.type('a half-written question');

  await browser.open(gateway.url('/'));
  await browser.until(`${count('.msg.assistant')} === 1`);
  assert.equal(await browser.evaluate("document.getElementById('input').value"), 'a half-written question');
  assert.equal(await browser.evaluate("document.getElementById('scroller').scrollTop"), 200);
  assert.equal(await browser.evaluate("document.activeElement.id"), 'input');

  // Sending takes the draft away for good.
  await browser.evaluate("document.getElementById('input').value = ''; document.getElementById('input').dispatchEvent(new Event('input'))");
  await browser.evaluate("document.getElementById('new-chat').click()");
  assert.equal(await browser.evaluate(count('.msg')), 0);
  await browser.type('What is the weather like in May?');
  await browser.press('Enter');
  await answered(1);
  await browser.open(gateway.url('/'));
  await browser.until(`${count('.msg.assistant')} === 1`);
  assert.equal(await browser.evaluate("document.getElementById('input').value"), '');

  await browser.evaluate("document.getElementById('history').click()");
  const titles = "[...document.querySelectorAll('#history-list .title')].map((e) => e.textContent)";
  assert.deepEqual(await browser.until(`${count('#history-list li')} === 2 && ${titles}`),
    ['What is the weather like in May?', 'Plan a trip to Lisbon: - day 1 - day 2 - day 3 - day 4 - da…']);
  assert.equal(await browser.evaluate("document.querySelector('#history-list li.current .title').textContent"), 'What is the weather like in May?');
  if (process.env.LUMBRA_SHOTS) {
    await browser.evaluate("document.querySelector('#history-list li:last-child .open').focus()");
    await browser.screenshot(`${process.env.LUMBRA_SHOTS}/webchat_conversation_list.png`);
  }

  // Reopened: the earlier conversation with its answer.
  await browser.evaluate("document.querySelector('#history-list li:last-child .open').click()");
  await browser.until(`${count('.msg.user')} === 1 && document.getElementById('history-panel').hidden`);
  assert.match(await browser.evaluate("document.querySelector('.msg.user').textContent"), /^Plan a trip to Lisbon/);
  assert.match(await browser.evaluate("document.querySelector('.msg.assistant').textContent"), /^\[echo\] Plan a trip/);

  // Deleting asks once more on the same button.
  await browser.evaluate("document.getElementById('history').click()");
  await browser.until(`${count('#history-list li')} === 2 && !document.getElementById('history-list').hasAttribute('aria-busy')`);
  await browser.evaluate("document.querySelector('#history-list li:first-child .delete').click()");
  assert.equal(await browser.evaluate(count('#history-list li')), 2);
  assert.equal(await browser.evaluate("document.querySelector('#history-list li:first-child .delete').textContent"), 'Delete for good?');
  await browser.evaluate("document.querySelector('#history-list li:first-child .delete').click()");
  assert.deepEqual(await browser.until(`${count('#history-list li')} === 1 && ${titles}`),
    ['Plan a trip to Lisbon: - day 1 - day 2 - day 3 - day 4 - da…']);
});

// "Open in browser" hands the address over through a page in a file that
// forwards to it, as the chat window writes one: the browser treats that as
// a navigation from another site.
test('opened through the forwarding page of "open in browser"', async (t) => {
  const { gateway } = await gatewayWith(t, 'openai/echo');
  const browser = await browserFor(t);
  const address = await chatAddress(gateway);
  const page = path.join(tempFolder(t), 'open-chat.html');
  fs.writeFileSync(page, `<!doctype html><meta http-equiv="refresh" content="0;url=${address}">` +
    `<script>window.location.replace(${JSON.stringify(address)});</script>`);
  await browser.open(`file://${page}`);
  // The forwarding page has no header of its own to wait for.
  assert.equal(await browser.until("document.getElementById('agent')?.textContent"), 'Agent: Test Agent');
  assert.equal(await browser.evaluate('location.href'), gateway.url('/'));
  // Traded once, refused once without the cookie, served once with it.
  await gateway.waitFor(/GET \/api\/info 200/);
  assert.deepEqual(gateway.output.match(/GET \/ \d+/g), ['GET / 303', 'GET / 401', 'GET / 200']);
});

test('a session that has ended is said so, once, where errors are shown', async (t) => {
  const { gateway } = await gatewayWith(t, 'openai/echo');
  const browser = await browserFor(t);
  await browser.open(await chatAddress(gateway));
  await browser.until("document.getElementById('agent').textContent !== ''");

  // A code the gateway did not take is still taken out of the address; the
  // rest of the query stays.
  await browser.open(gateway.url(`/?code=${await sessionCode(gateway)}x&lang=de`));
  await browser.until("document.getElementById('agent').textContent !== ''");
  assert.equal(await browser.evaluate('location.search'), '?lang=de');

  // The session cookie is the page's only credential: without it every
  // call is refused.
  await browser.call('Network.clearBrowserCookies');
  const notices = "[...document.querySelectorAll('.msg.error')].map((e) => e.textContent)";
  const expected = 'This chat is no longer signed in to the gateway. Open the chat again from the chat window, ' +
    'or with its "open in browser" command.';
  for (const question of ['hello', 'hello again']) {
    await browser.evaluate("document.getElementById('input').focus()");
    await browser.type(question);
    await browser.press('Enter');
    await browser.until(`${count('.msg.error.session-ended')} === 1 && !document.getElementById('send').hidden`);
    assert.deepEqual(await browser.evaluate(notices), [expected], question);
    assert.equal(await browser.evaluate("document.querySelector('#log > :last-child').classList.contains('session-ended')"), true, question);
  }
  assert.equal(await browser.evaluate("document.getElementById('model').textContent"), 'Not signed in');
  await browser.until(`document.getElementById('announce').textContent === ${JSON.stringify(expected)}`);

  await browser.evaluate("document.getElementById('history').click()");
  // The note shows its text for an empty list until the answer comes.
  await browser.until("!document.getElementById('history-list').hasAttribute('aria-busy')");
  assert.equal(await browser.evaluate("document.getElementById('history-note').textContent"),
    'The list could not be loaded (the session has ended).');
  assert.deepEqual(await browser.evaluate(notices), [expected]);
  assert.doesNotMatch(gateway.output, /GET \/api\/info 401/, 'the header was loaded while the session held');
  assert.match(gateway.output, /POST \/api\/chat 401/);
});
