// The web chat in the reader's language, in a real browser whose languages
// are set as the chat window sets its web view's: Arabic and Hebrew read
// right to left and the layout is mirrored, and no English text of the
// chat is left anywhere a reader sees or hears it, a conversation, its code
// and the list of conversations included.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { Browser } from './browser.mjs';
import TEXTS from '../web/texts.js';
import { chatAddress, gatewayWith } from './helpers.mjs';

// The browser's languages: navigator.languages and Accept-Language alike.
async function browserIn(t, languages, options) {
  const browser = await Browser.launch(options);
  t.after(() => browser.close());
  const { userAgent } = await browser.call('Browser.getVersion');
  await browser.call('Emulation.setUserAgentOverride', { userAgent, acceptLanguage: languages });
  return browser;
}

// Every text of the page a reader meets: visible text, and the titles,
// placeholders and names of its elements; the texts of the document title.
const PAGE_TEXTS = `(() => {
  const found = [document.title];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.textContent.trim();
    const element = node.parentElement;
    if (text === '' || !element) continue;
    const hidden = element.closest('[hidden]') && !element.closest('#announce');
    if (!hidden && (element.getClientRects().length > 0 || element.closest('.sr-only'))) found.push(text);
  }
  for (const element of document.querySelectorAll('[title], [placeholder], [aria-label]')) {
    if (element.closest('[hidden]')) continue;
    for (const name of ['title', 'placeholder', 'aria-label']) {
      const value = element.getAttribute(name);
      if (value && value.trim() !== '') found.push(value.trim());
    }
  }
  return found;
})()`;

// An English text of the chat, with whatever fills its "%s".
const ENGLISH = Object.entries(TEXTS.en.texts).map(([key, text]) => ({
  key,
  pattern: new RegExp(`^${text.split('%s').map((part) => part.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')).join('.*')}$`, 's'),
}));

function englishIn(texts) {
  return texts.flatMap((text) => ENGLISH.filter(({ pattern }) => pattern.test(text)).map(({ key }) => `${key}: ${text}`));
}

const count = (selector) => `document.querySelectorAll(${JSON.stringify(selector)}).length`;

for (const [languages, tag, dir, question] of [
  ['ar,en;q=0.5', 'ar', 'rtl', 'اكتب مثالًا:\n```js\nconsole.log(1)\n```'],
  ['ja-JP,ja', 'ja', 'ltr', '例を書いて:\n```js\nconsole.log(1)\n```'],
  ['he', 'he', 'rtl', 'כתוב דוגמה:\n```js\nconsole.log(1)\n```'],
]) {
  test(`the web chat in ${tag}: no English left, laid out ${dir}`, async (t) => {
    const { gateway } = await gatewayWith(t, 'openai/echo');
    const browser = await browserIn(t, languages, { width: 800, height: 700 });
    await browser.open(await chatAddress(gateway));
    assert.deepEqual(await browser.evaluate('[navigator.languages[0], document.documentElement.lang, document.documentElement.dir]'),
      [languages.split(',')[0], tag, dir]);
    await browser.until(`document.getElementById('agent').textContent === ${JSON.stringify(TEXTS[tag].texts.Agent.replace('%s', 'Test Agent'))}`);
    assert.deepEqual(englishIn(await browser.evaluate(PAGE_TEXTS)), [], 'an empty chat');

    await browser.evaluate("document.getElementById('input').focus()");
    await browser.type(question);
    await browser.press('Enter');
    await browser.until(`${count('.msg.assistant:not(.pending) .codeblock')} === 1 && !document.getElementById('send').hidden`);
    await browser.evaluate("document.getElementById('history').click()");
    await browser.until(`${count('#history-list li')} === 1 && !document.getElementById('history-list').hasAttribute('aria-busy')`);
    // The answer is announced as the reader hears it, not only shown.
    await browser.until("document.getElementById('announce').textContent !== ''");
    const texts = await browser.evaluate(PAGE_TEXTS);
    assert.ok(texts.includes(TEXTS[tag].texts.Copy), texts.join(' | '));
    assert.ok(texts.includes(TEXTS[tag].texts.Conversations), texts.join(' | '));
    assert.deepEqual(englishIn(texts), [], 'a conversation, its code and the list');

    // The find bar with its count, a file waiting to be sent and one refused.
    const f = { key: 'f', code: 'KeyF', windowsVirtualKeyCode: 70, modifiers: 2 };
    await browser.call('Input.dispatchKeyEvent', { type: 'rawKeyDown', ...f });
    await browser.call('Input.dispatchKeyEvent', { type: 'keyUp', ...f });
    await browser.until("document.activeElement.id === 'find-input'");
    await browser.type('console');
    await browser.until("document.getElementById('find-count').textContent !== ''");
    await browser.evaluate(`(() => {
      const transfer = new DataTransfer();
      transfer.items.add(new File(['a,b'], 'table.csv', { type: 'text/csv' }));
      transfer.items.add(new File(['%PDF'], 'report.pdf', { type: 'application/pdf' }));
      document.body.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: transfer }));
    })()`);
    await browser.until(`${count('#attachments .chip')} === 1 && !document.getElementById('attach-notice').hidden`);
    const more = await browser.evaluate(PAGE_TEXTS);
    assert.ok(more.includes(TEXTS[tag].texts.FindCount.replace('%s', (1).toLocaleString(tag)).replace('%s', (2).toLocaleString(tag))), more.join(' | '));
    assert.deepEqual(englishIn(more), [], 'the find bar and the files');

    // Mirrored: the reader's messages and the list of conversations on the
    // side the text ends, the model's name where it begins.
    const layout = await browser.evaluate(`(() => {
      const box = (selector) => document.querySelector(selector).getBoundingClientRect();
      const middle = document.documentElement.clientWidth / 2;
      const side = (selector) => (box(selector).left + box(selector).right) / 2 < middle ? 'left' : 'right';
      return { user: side('.msg.user'), list: side('#history-panel'), who: side('.who'), send: side('#send'),
               code: getComputedStyle(document.querySelector('.msg.assistant pre')).direction };
    })()`);
    const [start, end] = dir === 'rtl' ? ['right', 'left'] : ['left', 'right'];
    // Code reads left to right whatever the page's direction.
    assert.deepEqual(layout, { user: end, list: end, who: start, send: end, code: 'ltr' });
  });
}

test('the chat follows the browser\'s languages past those it does not have, and falls back to English', async (t) => {
  const { gateway } = await gatewayWith(t, 'openai/echo');
  for (const [languages, tag] of [['fi,ko', 'ko'], ['fi', 'en'], ['zh-HK', 'zh-TW']]) {
    await t.test(languages, async (t) => {
      const browser = await browserIn(t, languages);
      await browser.open(await chatAddress(gateway));
      await browser.until("document.getElementById('agent').textContent !== ''");
      assert.equal(await browser.evaluate('document.documentElement.lang'), tag);
      assert.equal(await browser.evaluate("document.getElementById('input').placeholder"), TEXTS[tag].texts.Message);
      assert.equal(await browser.evaluate('document.title'), 'Test Agent · Alias of openai/echo');
    });
  }
});
