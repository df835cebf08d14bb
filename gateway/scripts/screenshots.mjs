// Pictures of the web chat, light and dark, with a short conversation that
// holds a code block; the last answer comes live from the fake provider.
// Usage (with the Node.js of the runtime bundle):
//   node gateway/scripts/screenshots.mjs <output folder> [width] [height]

import fs from 'node:fs';
import path from 'node:path';
import { Browser } from '../test/browser.mjs';
import { chatAddress, gatewayWith } from '../test/helpers.mjs';

const [out = '.', width = '900', height = '760'] = process.argv.slice(2);

const earlier = [
  { role: 'user', content: 'How do I read a file line by line in Python?' },
  {
    role: 'assistant',
    content: 'Open the file with a `with` block and iterate over it; each step yields one line:\n\n```python\nwith open("notes.txt", encoding="utf-8") as f:\n    for number, line in enumerate(f, start=1):\n        print(number, line.rstrip())\n```\n\nThe file is closed again when the block ends, **even after an error**.',
  },
];

// The test context the helpers expect, with its clean-ups run at the end.
const cleanups = [];
const context = { after: (fn) => cleanups.push(fn) };

try {
  const { gateway } = await gatewayWith(context, 'anthropic/claude-sonnet-4-5', {
    agentsMd: '# Coding Helper\n\nYou help with programming questions.\n',
    overrides: {
      agents: {
        defaults: {
          model: { primary: 'anthropic/claude-sonnet-4-5' },
          models: { 'anthropic/claude-sonnet-4-5': { alias: 'Claude Sonnet 4.5' } },
          workspace: '${KESTRUNE_WORKSPACE}',
        },
      },
    },
  });
  fs.mkdirSync(out, { recursive: true });
  for (const scheme of ['light', 'dark']) {
    const browser = await Browser.launch({ width: Number(width), height: Number(height) });
    cleanups.push(() => browser.close());
    await browser.colorScheme(scheme);
    await browser.beforeEachPage(`sessionStorage.setItem('kestrune.conversation', ${JSON.stringify(JSON.stringify(earlier))});`);
    // As the chat window opens it: a code minted for this browser, traded
    // for its session on the first load.
    await browser.open(await chatAddress(gateway));
    await browser.until("document.getElementById('agent').textContent !== ''");
    await browser.evaluate("document.getElementById('input').focus()");
    await browser.type('Thanks! Can it skip empty lines?');
    await browser.press('Enter');
    await browser.until("document.querySelectorAll('.msg.assistant:not(.pending)').length === 2");
    await browser.type('And count the words');
    await new Promise((resolve) => setTimeout(resolve, 300));
    const file = path.join(out, `webchat_${scheme}_${width}.png`);
    await browser.screenshot(file);
    console.log(file);
  }
} finally {
  for (const fn of cleanups.reverse()) await fn();
}
