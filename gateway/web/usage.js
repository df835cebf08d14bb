// The usage page: what the chat has cost, day by day for the last 30 days
// (a bar per day, stacked by provider), by model for a chosen period, and
// this month's and today's spending against their caps. The figures come
// from the gateway's usage record; a call without a price is never shown as
// costing 0, only as unpriced, and the sums say how many such calls they
// leave out.

import { applyTexts, chooseLanguage, fill } from '/assets/language.js';
import TEXTS from '/assets/texts.js';

// --- The language, chosen as the chat chooses it.
const language = chooseLanguage(navigator.languages?.length ? navigator.languages : [navigator.language], Object.keys(TEXTS));
const { dir: direction, texts } = TEXTS[language];
const rtl = direction === 'rtl';

function t(key, ...values) {
  return fill(texts[key] ?? TEXTS.en.texts[key] ?? key, ...values);
}

applyTexts(document, language, direction, t);

const $ = (id) => document.getElementById(id);
const DAYS = 30;

// --- Dates: the gateway counts by the local calendar, and so does the page.
function localDay(date) {
  const pad = (n) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

function dateOf(day) {
  const [year, month, date] = day.split('-').map(Number);
  return new Date(year, month - 1, date);
}

function addDays(day, count) {
  const date = dateOf(day);
  date.setDate(date.getDate() + count);
  return localDay(date);
}

const today = localDay(new Date());
const chartFrom = addDays(today, -(DAYS - 1));
const monthStart = `${today.slice(0, 7)}-01`;
const chartDays = Array.from({ length: DAYS }, (_, i) => addDays(chartFrom, i));

const shortDate = new Intl.DateTimeFormat(language, { day: 'numeric', month: 'short' });
const longDate = new Intl.DateTimeFormat(language, { dateStyle: 'full' });
const whole = new Intl.NumberFormat(language);
const percent = new Intl.NumberFormat(language, { style: 'percent', maximumFractionDigits: 0 });

// --- Money in the gateway's currency. Single calls cost fractions of a
// cent, which two decimals would show as nothing.
let currency = 'USD';
const moneyFormats = new Map();

function money(value) {
  const small = value !== 0 && Math.abs(value) < 1;
  const key = `${currency}/${small}`;
  if (!moneyFormats.has(key)) {
    moneyFormats.set(key, new Intl.NumberFormat(language, {
      style: 'currency', currency, minimumFractionDigits: 2, maximumFractionDigits: small ? 4 : 2,
    }));
  }
  return moneyFormats.get(key).format(value);
}

// --- Screen readers hear a finished download or a failure once, as the
// chat tells its notices.
const announcer = $('announce');

function announce(text) {
  announcer.replaceChildren();
  requestAnimationFrame(() => {
    const line = document.createElement('p');
    line.textContent = text;
    announcer.append(line);
  });
}

class Refused extends Error {}

// The page's requests carry the session cookie the chat was opened with.
async function ask(path) {
  let response;
  try {
    response = await fetch(path, { credentials: 'same-origin', cache: 'no-store' });
  } catch {
    throw new Error(t('Unreachable'));
  }
  if (response.status === 401) throw new Refused(t('SessionEnded'));
  if (!response.ok) {
    let said = null;
    try {
      said = (await response.json()).error;
    } catch {
      // no JSON: the status says enough
    }
    throw new Error(language === 'en' && said ? said : t('GatewayStatus', response.status));
  }
  return response;
}

function showProblem(error) {
  const text = error instanceof Refused ? error.message : t('UsageLoadFailed', error.message);
  const problem = $('problem');
  if (problem.textContent !== text) announce(text);
  problem.textContent = text;
  problem.hidden = false;
}

// --- This month and today against their caps.
function showPeriod(name, spent, cap) {
  $(`${name}-spent`).textContent = money(spent);
  const gauge = $(`${name}-gauge`);
  if (cap === null) {
    $(`${name}-cap`).textContent = t('UsageNoCap');
    gauge.hidden = true;
    return;
  }
  const share = Math.min(100, (spent / cap) * 100);
  $(`${name}-cap`).textContent = t('UsageOfCap', money(cap), percent.format(Math.floor((spent / cap) * 100) / 100));
  gauge.hidden = false;
  gauge.firstElementChild.style.inlineSize = `${share}%`;
  gauge.classList.toggle('near', share >= 80 && share < 100);
  gauge.classList.toggle('full', share >= 100);
}

async function loadState() {
  const state = await (await ask('/api/usage/state')).json();
  currency = state.currency;
  showPeriod('month', state.spent.month, state.cap.month);
  showPeriod('day', state.spent.day, state.cap.day);
  const paused = $('paused');
  paused.hidden = !state.paused;
  if (state.paused) {
    paused.textContent = t(state.period === 'day' ? 'CapPausedDay' : 'CapPausedMonth', money(state.cap[state.period]));
  }
  return state;
}

// --- The chart: each day's priced cost, stacked by provider.
function colours() {
  const style = getComputedStyle(document.documentElement);
  const value = (name) => style.getPropertyValue(name).trim();
  return {
    text: value('--text'),
    muted: value('--muted'),
    line: value('--line'),
    panel: value('--panel'),
    series: Array.from({ length: 6 }, (_, i) => value(`--series-${i + 1}`)),
  };
}

// The report of group=day-provider as {day: {provider: row}}.
function byDay(rows) {
  const days = new Map();
  for (const row of rows) {
    const cut = row.key.indexOf('/');
    const day = row.key.slice(0, cut);
    const provider = row.key.slice(cut + 1);
    if (!days.has(day)) days.set(day, new Map());
    days.get(day).set(provider, row);
  }
  return days;
}

function unpricedCalls(days, from, to) {
  let count = 0;
  for (const [day, providers] of days) {
    if (day < from || day > to) continue;
    for (const row of providers.values()) count += row.unpriced_calls;
  }
  return count;
}

function showUnpriced(element, count) {
  element.hidden = count === 0;
  element.textContent = count === 0 ? '' : t('UsageUnpriced', whole.format(count));
}

let chart = null;

function chartOptions(paint) {
  const axisFont = { size: 12 };
  return {
    responsive: true,
    maintainAspectRatio: false,
    animation: false,
    locale: language,
    interaction: { mode: 'index', intersect: false },
    layout: { padding: { top: 4 } },
    scales: {
      // In Arabic and Hebrew time runs right to left, and the amounts
      // stand at the start of the line, on the right.
      x: {
        stacked: true,
        reverse: rtl,
        grid: { display: false },
        border: { color: paint.line },
        ticks: { color: paint.muted, font: axisFont, maxRotation: 0, autoSkip: true, autoSkipPadding: 14 },
      },
      y: {
        stacked: true,
        beginAtZero: true,
        position: rtl ? 'right' : 'left',
        grace: '5%',
        border: { display: false },
        grid: { color: paint.line },
        ticks: { color: paint.muted, font: axisFont, maxTicksLimit: 6, callback: (value) => money(Number(value)) },
      },
    },
    plugins: {
      legend: {
        position: 'top',
        align: 'start',
        rtl,
        textDirection: direction,
        labels: { color: paint.text, boxWidth: 12, boxHeight: 12, padding: 14, useBorderRadius: true, borderRadius: 3 },
      },
      tooltip: {
        rtl,
        textDirection: direction,
        callbacks: {
          title: (items) => longDate.format(dateOf(chartDays[items[0].dataIndex])),
          label: (item) => `${item.dataset.label}: ${money(item.raw)}`,
        },
      },
    },
  };
}

function paintChart() {
  if (!chart) return;
  const paint = colours();
  chart.options = chartOptions(paint);
  chart.data.datasets.forEach((dataset, i) => {
    dataset.backgroundColor = paint.series[i % paint.series.length];
  });
  chart.update();
}

function drawChart(days) {
  const providers = [...new Set(chartDays.flatMap((day) => [...(days.get(day)?.keys() ?? [])]))].sort();
  // A provider none of whose calls had a price has no bar to draw; the
  // table below still names it, as unpriced.
  const drawn = providers.filter((provider) => chartDays.some((day) => (days.get(day)?.get(provider)?.cost ?? null) !== null));
  const paint = colours();
  const data = {
    labels: chartDays.map((day) => shortDate.format(dateOf(day))),
    datasets: drawn.map((provider, i) => ({
      label: provider,
      data: chartDays.map((day) => days.get(day)?.get(provider)?.cost ?? 0),
      backgroundColor: paint.series[i % paint.series.length],
      borderRadius: 3,
      borderSkipped: 'start',
      maxBarThickness: 28,
    })),
  };
  const canvas = $('chart');
  if (window.Chart) {
    Chart.defaults.font.family = getComputedStyle(document.body).fontFamily;
    if (chart) chart.destroy();
    chart = new Chart(canvas, { type: 'bar', data, options: chartOptions(paint) });
  }

  // The same figures as words: the canvas's name sums them up, the table
  // holds each of them.
  const totals = chartDays.map((day) => [...(days.get(day)?.values() ?? [])].reduce((sum, row) => sum + (row.cost ?? 0), 0));
  const sum = totals.reduce((a, b) => a + b, 0);
  const top = totals.indexOf(Math.max(...totals));
  canvas.setAttribute('aria-label', sum > 0
    ? t('UsageChartSummary', money(sum), longDate.format(dateOf(chartDays[top])), money(totals[top]))
    : t('UsageChartNothing'));

  const head = $('chart-table-head');
  head.replaceChildren();
  for (const name of [t('UsageDay'), ...providers, t('UsageTotal')]) {
    const cell = document.createElement('th');
    cell.scope = 'col';
    cell.textContent = name;
    head.append(cell);
  }
  const body = $('chart-table-body');
  body.replaceChildren();
  chartDays.forEach((day, i) => {
    const row = document.createElement('tr');
    const when = document.createElement('th');
    when.scope = 'row';
    when.textContent = longDate.format(dateOf(day));
    row.append(when);
    for (const provider of providers) {
      const figures = days.get(day)?.get(provider);
      const cell = document.createElement('td');
      cell.textContent = figures && figures.cost === null ? t('UsageUnpricedCell') : money(figures?.cost ?? 0);
      row.append(cell);
    }
    const total = document.createElement('td');
    total.textContent = money(totals[i]);
    row.append(total);
    body.append(row);
  });
}

async function loadDays() {
  const from = monthStart < chartFrom ? monthStart : chartFrom;
  const report = await (await ask(`/api/usage?from=${from}&to=${today}&group=day-provider`)).json();
  currency = report.currency;
  const days = byDay(report.rows);
  drawChart(days);
  showUnpriced($('unpriced-month'), unpricedCalls(days, monthStart, today));
  showUnpriced($('unpriced-days'), unpricedCalls(days, chartFrom, today));
}

// --- The table by model for the chosen period.
function tag(text, kind) {
  const mark = document.createElement('span');
  mark.className = `tag ${kind}`;
  mark.textContent = text;
  return mark;
}

// The cost of a row: "unpriced" when none of its calls had a price, else
// the sum of those that had one, marked when some had not.
function costCell(figures) {
  const cell = document.createElement('td');
  cell.className = 'number';
  if (figures.cost === null) {
    cell.append(tag(t('UsageUnpricedCell'), 'unpriced'));
    return cell;
  }
  cell.append(money(figures.cost));
  if (!figures.priced) cell.append(' ', tag(t('UsageUnpricedCell'), 'unpriced'));
  return cell;
}

function modelRow(name, figures, header = 'td') {
  const row = document.createElement('tr');
  const first = document.createElement(header === 'th' ? 'th' : 'td');
  if (header === 'th') first.scope = 'row';
  const label = document.createElement('span');
  label.className = 'model-name';
  label.textContent = name;
  // Model ids read left to right in a right-to-left page too.
  label.dir = header === 'th' ? direction : 'ltr';
  first.append(label);
  if (figures.estimated) first.append(' ', tag(t('UsageEstimated'), 'estimated'));
  row.append(first);
  for (const count of [figures.input_tokens, figures.output_tokens]) {
    const cell = document.createElement('td');
    cell.className = 'number';
    cell.textContent = whole.format(count);
    row.append(cell);
  }
  row.append(costCell(figures));
  return row;
}

function period() {
  const from = $('from').value;
  const to = $('to').value;
  const problem = $('period-problem');
  const good = /^\d{4}-\d{2}-\d{2}$/.test(from) && /^\d{4}-\d{2}-\d{2}$/.test(to) && from <= to;
  problem.hidden = good;
  problem.textContent = good ? '' : t('UsageBadPeriod');
  return good ? { from, to } : null;
}

let modelsAsked = 0;

async function loadModels() {
  const range = period();
  if (!range) return;
  // Answers that arrive out of order do not overwrite a later choice.
  const asked = ++modelsAsked;
  const report = await (await ask(`/api/usage?from=${range.from}&to=${range.to}&group=model`)).json();
  if (asked !== modelsAsked) return;
  currency = report.currency;
  const body = $('models-body');
  body.replaceChildren(...report.rows.map((row) => modelRow(row.key, row)));
  $('models-foot').replaceChildren(...(report.rows.length > 1 ? [modelRow(t('UsageTotal'), report.total, 'th')] : []));
  $('models-empty').hidden = report.rows.length > 0;
  $('estimated-note').hidden = !report.rows.some((row) => row.estimated);
}

// --- The export: the calls of the chosen period as a CSV file.
async function download() {
  const range = period();
  if (!range) return;
  const button = $('download');
  button.disabled = true;
  try {
    const response = await ask(`/api/usage.csv?from=${range.from}&to=${range.to}`);
    const name = /filename="([^"]+)"/.exec(response.headers.get('content-disposition') ?? '')?.[1] ??
      `usage-${range.from}-to-${range.to}.csv`;
    const address = URL.createObjectURL(await response.blob());
    const link = document.createElement('a');
    link.href = address;
    link.download = name;
    link.hidden = true;
    document.body.append(link);
    link.click();
    link.remove();
    // The browser has the file once the click is handled.
    setTimeout(() => URL.revokeObjectURL(address), 10000);
    announce(t('UsageDownloaded'));
  } catch (error) {
    const text = error instanceof Refused ? error.message : t('UsageDownloadFailed', error.message);
    announce(text);
    const problem = $('period-problem');
    problem.textContent = text;
    problem.hidden = false;
  } finally {
    button.disabled = false;
  }
}

$('from').value = chartFrom;
$('to').value = today;
$('to').max = today;
for (const id of ['from', 'to']) $(id).addEventListener('change', () => loadModels().catch(showProblem));
$('period').addEventListener('submit', (event) => event.preventDefault());
$('download').addEventListener('click', download);

// The chart is drawn again in the other colours when the system turns dark
// or light while the page is open.
matchMedia('(prefers-color-scheme: dark)').addEventListener('change', paintChart);

document.body.dataset.state = 'loading';
Promise.all([loadState(), loadDays(), loadModels()])
  .then(() => { document.body.dataset.state = 'ready'; })
  .catch((error) => {
    showProblem(error);
    document.body.dataset.state = 'failed';
  });
