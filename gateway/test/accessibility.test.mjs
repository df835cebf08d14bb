// The web chat as a screen reader and a keyboard user meet it, in a real
// browser: every button and box has a name, the page has its landmarks and a
// heading, an answer that streams in piece by piece is announced once when it
// is finished (not piece by piece) through a live region that is no status
// bar, the keyboard stays in the message box after sending and after
// stopping, and every control Tab reaches shows a ring that stands out in
// light and dark and has a name.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { Browser } from './browser.mjs';
import { chatAddress, gatewayWith } from './helpers.mjs';

// Before the page's own script: notes what each live region says after every
// change of the page, as a screen reader would hear it.
const LISTENER = `
  window.__spoken = [];
  new MutationObserver((changes) => {
    const regions = new Set();
    for (const change of changes) {
      let node = change.target.nodeType === 1 ? change.target : change.target.parentElement;
      for (; node; node = node.parentElement) {
        const role = node.getAttribute('role');
        const live = node.getAttribute('aria-live');
        if ((live && live !== 'off') || role === 'status' || role === 'log' || role === 'alert') {
          regions.add(node);
          break;
        }
      }
    }
    for (const region of regions) {
      const text = region.textContent.trim();
      if (text !== '') window.__spoken.push(text);
    }
  }).observe(document, { subtree: true, childList: true, characterData: true });
`;

async function chat(t) {
  const { gateway } = await gatewayWith(t, 'openai/slow-model');
  const browser = await Browser.launch({ width: 700, height: 700 });
  t.after(() => browser.close());
  await browser.beforeEachPage(LISTENER);
  await browser.open(await chatAddress(gateway));
  await browser.until("document.getElementById('model').textContent !== '…'");
  return browser;
}

async function axNodes(browser) {
  const { nodes } = await browser.call('Accessibility.getFullAXTree');
  return nodes.filter((node) => !node.ignored).map((node) => ({ role: node.role?.value, name: node.name?.value ?? '' }));
}

const focused = "document.activeElement && document.activeElement.id";

test('every control is named, and the page has landmarks and a heading', async (t) => {
  const browser = await chat(t);
  // The stop button shows while an answer runs: it is read then.
  await browser.type('one two three four five six seven eight');
  await browser.press('Enter');
  await browser.until("!document.getElementById('stop').hidden");
  const nodes = await axNodes(browser);
  const unnamed = nodes.filter((node) => ['button', 'textbox', 'link', 'checkbox'].includes(node.role) && node.name.trim() === '');
  assert.deepEqual(unnamed, []);
  const roles = new Set(nodes.map((node) => node.role));
  for (const landmark of ['banner', 'main', 'form', 'heading']) assert.ok(roles.has(landmark), `no ${landmark}`);
  // What is announced goes to a polite, atomic live region that is no
  // status bar (WebKitGTK hands role=status to Orca as one, which it does
  // not read out); the conversation itself is not live.
  assert.deepEqual(await browser.evaluate(`(() => {
    const live = [...document.querySelectorAll('[aria-live]:not([aria-live="off"]), [role="status"], [role="log"], [role="alert"]')];
    return live.map((e) => ({ id: e.id, role: e.getAttribute('role'), live: e.getAttribute('aria-live'), atomic: e.getAttribute('aria-atomic') }));
  })()`), [{ id: 'announce', role: null, live: 'polite', atomic: 'true' }]);
  const names = nodes.filter((node) => node.role === 'button').map((node) => node.name);
  assert.ok(names.includes('New conversation'), names.join(', '));
  assert.ok(names.includes('Stop the answer'), names.join(', '));
});

test('a streamed answer is announced once, when it is finished', async (t) => {
  const browser = await chat(t);
  await browser.type('alpha beta gamma delta epsilon zeta');
  await browser.press('Enter');
  assert.equal(await browser.evaluate(focused), 'input', 'the keyboard stays in the message box');
  await browser.until("document.querySelector('.msg.assistant:not(.pending)')", 20000);
  await browser.until('window.__spoken.length > 0');
  // A moment for any late announcement to arrive before it is counted.
  await new Promise((resolve) => setTimeout(resolve, 300));
  const spoken = await browser.evaluate('window.__spoken');
  assert.equal(spoken.length, 1, JSON.stringify(spoken));
  assert.match(spoken[0], /^\[slow-model\].*alpha beta gamma delta epsilon zeta/);
  assert.equal(await browser.evaluate(focused), 'input');
});

test('sending with the send button and stopping leave the keyboard in the message box', async (t) => {
  const browser = await chat(t);
  await browser.type(Array.from({ length: 30 }, (_, i) => `word${i}`).join(' '));
  // The send button pressed from the keyboard hides while the answer runs.
  await browser.evaluate("document.getElementById('send').focus()");
  await browser.press('Enter');
  await browser.until("!document.getElementById('stop').hidden");
  assert.equal(await browser.evaluate(focused), 'input');
  // Escape in the message box stops the answer.
  await browser.press('Escape');
  await browser.until("document.querySelectorAll('.msg.stopped-note').length === 1");
  assert.equal(await browser.evaluate(focused), 'input');
});

// The ring drawn around the focused control, and what it is drawn on: the
// background of the nearest ancestor that has one, since the ring lies
// outside the control.
const FOCUS_RING = `(() => {
  const element = document.activeElement;
  if (!element || element === document.body) return null;
  const rgb = (color) => (color.match(/[\\d.]+/g) || []).map(Number);
  const luminance = ([r, g, b]) => {
    const channel = (c) => { c /= 255; return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; };
    return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
  };
  let behind = 'rgb(255, 255, 255)';
  for (let node = element.parentElement; node; node = node.parentElement) {
    const color = getComputedStyle(node).backgroundColor;
    const parts = rgb(color);
    if (parts.length >= 3 && (parts.length === 3 || parts[3] > 0)) { behind = color; break; }
  }
  const style = getComputedStyle(element);
  const [a, b] = [luminance(rgb(style.outlineColor)), luminance(rgb(behind))];
  return {
    control: element.id || element.className || element.tagName.toLowerCase(),
    outline: style.outlineStyle,
    width: parseFloat(style.outlineWidth),
    contrast: Math.round(((Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05)) * 100) / 100,
  };
})()`;

// The accessible name of the focused element, as the browser gives it to
// assistive technology.
async function focusedName(browser) {
  const { result } = await browser.call('Runtime.evaluate', { expression: 'document.activeElement' });
  const { nodes } = await browser.call('Accessibility.getPartialAXTree', { objectId: result.objectId, fetchRelatives: false });
  return nodes[0]?.name?.value ?? '';
}

// Every control the keyboard reaches, light and dark: an answer with code
// and a link that was cut off (Copy, the link, Try again), the list of
// conversations open (its search, each entry and its Delete), the find bar,
// a file waiting with its remove button, the message box and send.
test('Tab reaches every control, each with a visible ring and a name', async (t) => {
  const { gateway } = await gatewayWith(t, 'openai/echo');
  const browser = await Browser.launch({ width: 900, height: 800 });
  t.after(() => browser.close());
  await browser.open(await chatAddress(gateway));
  await browser.until("document.getElementById('model').textContent !== '…'");
  await browser.type('hello');
  await browser.press('Enter');
  await browser.until("document.querySelectorAll('.msg.assistant:not(.pending)').length === 1");
  await browser.evaluate(`sessionStorage.setItem('kestrune.conversation', JSON.stringify([
    { role: 'user', content: 'show me code' },
    { role: 'assistant', content: '\`\`\`js\\nlet a = 1;\\n\`\`\`\\n\\nMore at [the guide](https://example.com/guide).', cut: 'ERR_PROVIDER' },
  ]))`);
  await browser.open(gateway.url('/'));
  await browser.until("document.querySelectorAll('.retry').length === 1");
  await browser.evaluate("document.getElementById('history').click()");
  await browser.until("document.querySelectorAll('#history-list li').length === 1 && !document.getElementById('history-list').hasAttribute('aria-busy')");
  // A file waiting to be sent, and the find bar open with a word found.
  await browser.evaluate(`(() => {
    const transfer = new DataTransfer();
    transfer.items.add(new File(['a,b'], 'table.csv', { type: 'text/csv' }));
    document.body.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: transfer }));
  })()`);
  await browser.until("document.querySelectorAll('#attachments .chip').length === 1");
  const f = { key: 'f', code: 'KeyF', windowsVirtualKeyCode: 70, modifiers: 2 };
  await browser.call('Input.dispatchKeyEvent', { type: 'rawKeyDown', ...f });
  await browser.call('Input.dispatchKeyEvent', { type: 'keyUp', ...f });
  await browser.until("document.activeElement.id === 'find-input'");
  await browser.type('code');
  await browser.evaluate("document.getElementById('input').focus()");
  await browser.type('a question');

  for (const scheme of ['light', 'dark']) {
    await t.test(scheme, async () => {
      await browser.colorScheme(scheme);
      await browser.evaluate('document.activeElement.blur()');
      const reached = [];
      for (let step = 0; step < 40; step += 1) {
        await browser.press('Tab');
        const ring = await browser.evaluate(FOCUS_RING);
        if (ring === null) continue;
        if (reached.length > 0 && ring.control === reached[0].control) break;
        reached.push({ ...ring, name: await focusedName(browser) });
      }
      const controls = reached.map((r) => r.control);
      for (const wanted of ['history', 'new-chat', 'history-search', 'open', 'delete', 'find-input', 'find-previous', 'find-next', 'find-close',
        'a', 'copy', 'retry', 'chip-remove', 'input', 'send']) {
        assert.ok(controls.includes(wanted), `${wanted} is not reached: ${controls.join(', ')}`);
      }
      for (const ring of reached) {
        assert.notEqual(ring.outline, 'none', `${ring.control} shows no ring`);
        assert.ok(ring.width >= 2, `${ring.control}: a ring of ${ring.width}px`);
        assert.ok(ring.contrast >= 3, `${ring.control}: a ring of contrast ${ring.contrast} in ${scheme}`);
        assert.notEqual(ring.name.trim(), '', `${ring.control} has no name`);
      }
    });
  }
});
