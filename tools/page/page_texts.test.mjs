// The build of the product page refuses incomplete languages; these cases
// run the real tool on copies of the real sources with one fault each.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseTextSource, buildLanguageTable } from './page_texts.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const source = join(here, '..', '..', 'resources', 'page');
const tool = join(here, 'build_page.mjs');
const scripts = ['locale.js', 'catalog.js', 'bridge.js', 'dom.js', 'state.js', 'views.js', 'app.js'];

function withCopy(edit, check) {
  const root = mkdtempSync(join(tmpdir(), 'page-build-'));
  try {
    const copy = join(root, 'page');
    cpSync(source, copy, { recursive: true });
    edit(copy);
    const out = join(root, 'dist');
    const run = spawnSync(process.execPath, [tool, '--source', copy, '--out', out, '--scripts', ...scripts], { encoding: 'utf8' });
    check(run, out);
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
}

function editText(copy, stem, change) {
  const path = join(copy, 'texts', `${stem}.txt`);
  writeFileSync(path, change(readFileSync(path, 'utf8')));
}

test('the shipped sources build both pages', () => {
  withCopy(() => {}, (run, out) => {
    assert.equal(run.status, 0, run.stderr);
    for (const file of ['locales/index.html', 'locales/assets/page.js', 'locales/assets/texts.js', 'locales/assets/page.css', 'skin/loading.html']) {
      assert.ok(existsSync(join(out, file)), file);
    }
    const loading = readFileSync(join(out, 'skin/loading.html'), 'utf8');
    assert.ok(!loading.includes('/*@'), 'every marker of the loading page is filled');
  });
});

test('a language with a fault stops the build and names it', async (t) => {
  const faults = [
    ['a missing key', 'de', (text) => text.replace(/^Deploy=.*\n/m, ''), /de: \[Page\] Deploy is missing/],
    ['an empty text', 'jp', (text) => text.replace(/^Next=.*$/m, 'Next='), /jp: \[Page\] Next is empty/],
    ['a lost slot', 'fr', (text) => text.replace(/^StepOf=.*$/m, 'StepOf=Étape'), /fr: \[Page\] StepOf must use the slots \{n,total\}/],
    ['a key the reference lacks', 'es', (text) => text.replace('[Loading]', '[Loading]\nTitel=x'), /es: \[Loading\] Titel is not a key of en/],
    ['a missing loading text', 'ar', (text) => text.replace(/^Text=.*\n/m, ''), /ar: \[Loading\] Text is missing/],
    ['a locale name claimed twice', 'pt', (text) => text.replace('locales=pt_PT', 'locales=pt_PT de_DE'), /locale de_DE already belongs to/],
    ['no writing direction', 'il', (text) => text.replace(/^direction=.*\n/m, ''), /il: \[Language\] direction is missing/],
  ];
  for (const [name, stem, change, message] of faults) {
    await t.test(name, () => {
      withCopy((copy) => editText(copy, stem, change), (run, out) => {
        assert.notEqual(run.status, 0);
        assert.match(run.stderr, message);
        assert.ok(!existsSync(join(out, 'locales/assets/texts.js')), 'nothing half-built is left');
      });
    });
  }
});

test('texts read like the program\'s other text sources', () => {
  const parsed = parseTextSource('# note\n[Page]\nA=one\\ntwo\nB=back\\\\slash\nC=x=y\n', 'x.txt');
  assert.deepEqual(parsed, { Page: { A: 'one\ntwo', B: 'back\\slash', C: 'x=y' } });
  assert.throws(() => parseTextSource('[Page]\nA=1\nA=2\n', 'x.txt'), /x.txt:3: key A given twice/);
  assert.throws(() => parseTextSource('A=1\n', 'x.txt'), /x.txt:1: expected/);
});

test('the reference language comes first, as the fallback', () => {
  const language = (locales) => ({ Language: { locales, tag: 'x', direction: 'ltr' }, Page: { K: 'v' }, Loading: { T: 'v' } });
  const table = buildLanguageTable({ de: language('de_DE'), en: language('en_GB') });
  assert.deepEqual(table.map((l) => l.stem), ['en', 'de']);
});
