// Picks the language of the page from the locale name in "?lc=". The
// program passes names such as "de_DE" or "zh_HK"; letter case and "-"
// instead of "_" are accepted too. A name of no known language falls back to
// a language with the same primary subtag ("pt_BR" -> Portuguese), then to
// the first language of the table (English).
function localeId(name) {
  return String(name || '').trim().toLowerCase().replace(/-/g, '_');
}

function chooseLanguage(table, locale) {
  const wanted = localeId(locale);
  if (wanted) {
    const exact = table.find((entry) => entry.locales.some((l) => localeId(l) === wanted));
    if (exact) return exact;
    const primary = wanted.split('_')[0];
    const near = table.find((entry) => entry.locales.some((l) => localeId(l).split('_')[0] === primary));
    if (near) return near;
  }
  return table[0];
}

function localeFromAddress(search) {
  try {
    return new URLSearchParams(search).get('lc') || '';
  } catch (error) {
    return '';
  }
}

// Fills "{name}" slots; a slot without a value stays visible so that a
// missing value is noticed rather than hidden.
function formatText(text, values) {
  return String(text).replace(/\{([A-Za-z]+)\}/g, (whole, name) =>
    values && Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole);
}

function applyLanguage(doc, entry) {
  doc.documentElement.lang = entry.tag;
  doc.documentElement.dir = entry.direction;
}
