// The web chat's texts: web/texts.js is what scripts/webchat_texts.mjs
// makes from the [WebChat] sections of resources/language, every text the
// page and its script name exists, a broken language file is refused with
// the reason, the language is chosen from the reader's list alike in the
// page and the gateway, and the gateway sends the page already in the
// language of Accept-Language.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { buildTexts, LANGUAGE_FOLDER, LANGUAGES, OUTPUT, textsModule } from '../scripts/webchat_texts.mjs';
import { localizePage } from '../src/page_language.mjs';
import { acceptedLanguages, chooseLanguage, fill } from '../web/language.js';
import TEXTS from '../web/texts.js';
import { gatewayWith, sessionCookiePair, tempFolder } from './helpers.mjs';

const WEB = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'web');
const TAGS = Object.keys(TEXTS);

test('web/texts.js is up to date with the language files', () => {
  const wanted = textsModule(buildTexts());
  assert.ok(fs.readFileSync(OUTPUT, 'utf8') === wanted,
    'web/texts.js differs from resources/language/*.txt: run node gateway/scripts/webchat_texts.mjs');
  assert.deepEqual(TAGS.toSorted(), Object.values(LANGUAGES).map((l) => l.tag).sort());
  assert.equal(TAGS.length, 23);
  for (const tag of TAGS) assert.equal(TEXTS[tag].dir, ['ar', 'he'].includes(tag) ? 'rtl' : 'ltr', tag);
});

// A translation that is word for word the English one is most likely not
// translated at all. The few that are the same word in the language itself
// are listed.
test('every language has its own words', () => {
  const same = new Set(['cs:Agent', 'da:Agent', 'da:Send', 'da:SendTip', 'de:Agent', 'fr:Code', 'fr:ConversationHeading',
    'fr:Conversations', 'fr:Message', 'nl:Agent', 'nl:Code', 'pl:Agent', 'ro:Agent', 'sv:Agent']);
  const untranslated = [];
  for (const tag of TAGS.filter((t) => t !== 'en')) {
    for (const [key, english] of Object.entries(TEXTS.en.texts)) {
      if (TEXTS[tag].texts[key] === english && !same.has(`${tag}:${key}`)) untranslated.push(`${tag}:${key}`);
    }
  }
  assert.deepEqual(untranslated, []);
});

test('every text the page and its script name exists', () => {
  const html = fs.readFileSync(path.join(WEB, 'index.html'), 'utf8');
  const script = fs.readFileSync(path.join(WEB, 'chat.js'), 'utf8');
  const named = new Set([
    ...[...html.matchAll(/data-text(?:-[a-z-]+)?="(\w+)"/g)].map((m) => m[1]),
    ...[...script.matchAll(/\bt\('(\w+)'/g)].map((m) => m[1]),
    ...[...script.matchAll(/showGatewayNotice\('(\w+)'/g)].map((m) => m[1]),
    ...[...script.matchAll(/^ {2}ERR_\w+: '(\w+)',$/gm)].map((m) => m[1]),
  ]);
  assert.ok(named.size > 30, `only ${named.size} texts found`);
  const missing = [...named].filter((key) => !Object.hasOwn(TEXTS.en.texts, key));
  assert.deepEqual(missing, []);
  // Every English text of the page's markup is the one of the language file.
  for (const [, key, text] of html.matchAll(/data-text="(\w+)"[^>]*>([^<]*)</g)) assert.equal(text, TEXTS.en.texts[key], key);
  // Made in every language, the page keeps none of its English texts.
  for (const tag of TAGS.filter((t) => t !== 'en')) {
    const page = localizePage(html, tag);
    assert.match(page, new RegExp(`<html lang="${tag}" dir="${TEXTS[tag].dir}">`));
    for (const [, key] of html.matchAll(/data-text="(\w+)"/g)) {
      const shown = new RegExp(`data-text="${key}"[^>]*>([^<]*)<`).exec(page)?.[1];
      assert.equal(shown, TEXTS[tag].texts[key].replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;'), `${tag} ${key}`);
    }
    for (const [, attribute, key] of html.matchAll(/data-text-([a-z-]+)="(\w+)"/g)) {
      assert.ok(page.includes(`${attribute}="${TEXTS[tag].texts[key].replace(/&/g, '&amp;').replace(/"/g, '&quot;')}"`), `${tag} ${attribute} ${key}`);
    }
  }
});

// A copy of the language files with one of them changed.
function languagesWith(t, stem, change) {
  const folder = tempFolder(t);
  for (const name of fs.readdirSync(LANGUAGE_FOLDER)) fs.copyFileSync(path.join(LANGUAGE_FOLDER, name), path.join(folder, name));
  const file = path.join(folder, `${stem}.txt`);
  fs.writeFileSync(file, change(fs.readFileSync(file, 'utf8')));
  return folder;
}

test('a language file that does not match English is refused with the reason', async (t) => {
  const cases = [
    ['a text missing', 'de', (text) => text.replace(/^TryAgain=.*\n/m, ''), /de\.txt: \[WebChat\] TryAgain is missing/],
    ['a text English does not have', 'fr', (text) => `${text}Extra=en plus\n`, /fr\.txt: \[WebChat\] Extra is not in en\.txt/],
    ['an empty text', 'ar', (text) => text.replace(/^Send=.*$/m, 'Send= '), /ar\.txt: \[WebChat\] Send is empty/],
    ['a "%s" lost', 'jp', (text) => text.replace(/^CutOff=.*$/m, 'CutOff=回答が途中で切れました'), /jp\.txt: \[WebChat\] CutOff has 0 "%s" where en\.txt has 1/],
    ['a text given twice', 'ko', (text) => `${text}Send=보내기\n`, /ko\.txt:\d+: Send is given twice in \[WebChat\]/],
    ['a line that is no text', 'ru', (text) => `${text}no equals sign\n`, /ru\.txt:\d+: expected \[Section\] or Key=Value/],
  ];
  for (const [name, stem, change, reason] of cases) {
    await t.test(name, () => assert.throws(() => buildTexts(languagesWith(t, stem, change)), reason));
  }
  // Other sections are the programs' and are not looked at.
  const other = buildTexts(languagesWith(t, 'se', (text) => text.replace('[Message]', '[Message]\nOnlyHere=1')));
  assert.deepEqual(other.sv, TEXTS.sv);
});

test('the language is the first of the reader\'s the chat has, else English', () => {
  const cases = [
    [['ar'], 'ar'],
    [['ar-EG', 'en'], 'ar'],
    [['he-IL'], 'he'],
    [['iw'], 'he'],
    [['ja-JP', 'en-US'], 'ja'],
    [['zh-CN'], 'zh-CN'],
    [['zh'], 'zh-CN'],
    [['zh-Hans-HK'], 'zh-CN'],
    [['zh-TW'], 'zh-TW'],
    [['zh-HK'], 'zh-TW'],
    [['zh-Hant'], 'zh-TW'],
    [['pt-BR'], 'pt'],
    [['de_AT'], 'de'],
    [['nb-NO', 'da', 'en'], 'da'],
    [['sv-FI'], 'sv'],
    [['tr-TR'], 'tr'],
    [['el'], 'el'],
    [['fi', 'xx'], 'en'],
    [[], 'en'],
    [['EN-gb', 'fr'], 'en'],
  ];
  for (const [wanted, tag] of cases) assert.equal(chooseLanguage(wanted, TAGS), tag, wanted.join(','));
});

test('Accept-Language is read by its weights', () => {
  const cases = [
    ['ar-EG,ar;q=0.9,en;q=0.5', ['ar-EG', 'ar', 'en']],
    ['en;q=0.2, ja', ['ja', 'en']],
    ['fr;q=0, de', ['de']],
    ['*, ko;q=0.5', ['ko']],
    ['da, en-GB;q=0.8, en;q=0.8', ['da', 'en-GB', 'en']],
    ['', []],
    [undefined, []],
    ['<script>, nl', ['nl']],
  ];
  for (const [header, tags] of cases) assert.deepEqual(acceptedLanguages(header), tags, String(header));
  assert.equal(fill('%s of %s', 3, 'x'), '3 of x');
  assert.equal(fill('no slots', 1), 'no slots');
});

test('the gateway sends the page in the language of Accept-Language', async (t) => {
  const { gateway } = await gatewayWith(t, 'openai/echo');
  const cookie = await sessionCookiePair(gateway);
  const cases = [
    [undefined, 'en', 'ltr', 'Kestrune chat'],
    ['ar,en;q=0.5', 'ar', 'rtl', TEXTS.ar.texts.Title],
    ['he-IL', 'he', 'rtl', TEXTS.he.texts.Title],
    ['ja-JP,ja;q=0.9', 'ja', 'ltr', TEXTS.ja.texts.Title],
    ['zh-TW', 'zh-TW', 'ltr', TEXTS['zh-TW'].texts.Title],
    ['fi, de;q=0.4', 'de', 'ltr', TEXTS.de.texts.Title],
  ];
  for (const [accept, tag, dir, title] of cases) {
    const headers = { Cookie: cookie, ...(accept ? { 'Accept-Language': accept } : {}) };
    const response = await fetch(gateway.url('/'), { headers });
    const html = await response.text();
    assert.equal(response.status, 200, accept);
    assert.equal(response.headers.get('content-language'), tag, accept);
    assert.match(response.headers.get('vary') ?? '', /Accept-Language/, accept);
    assert.match(html, new RegExp(`<html lang="${tag}" dir="${dir}">`), accept);
    assert.ok(html.includes(`<title data-text="Title">${title}</title>`), accept);
  }
  // The texts and the language choice are served to the page with it.
  for (const asset of ['/assets/texts.js', '/assets/language.js']) {
    const response = await fetch(gateway.url(asset), { headers: { Cookie: cookie } });
    assert.equal(response.status, 200, asset);
    assert.match(response.headers.get('content-type'), /^text\/javascript/, asset);
  }
});
