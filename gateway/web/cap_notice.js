// The notice a chat shows when the gateway refuses a turn because a
// spending cap is reached (409 ERR_SPENDING_CAP, whose body carries
// "period", "cap", "spent" and "currency"): what is paused and why, in the
// page's language, and what the user can do about it:
//   "Continue this once"  asks the gateway to let one turn through, then
//                         hands the turn back to be sent again;
//   "Raise the cap"       left to the caller (the desktop program opens its
//                         settings); the button is there only with it;
//   "Stop"                puts the notice away.

import { chooseLanguage, fill } from '/assets/language.js';
import TEXTS from '/assets/texts.js';

const STYLE = '/assets/cap_notice.css';

// The page's own language when it set one the texts have, else the
// browser's, as the pages choose it.
function pageLanguage() {
  const available = Object.keys(TEXTS);
  const lang = document.documentElement.lang;
  const wanted = [...(lang ? [lang] : []), ...(navigator.languages?.length ? navigator.languages : [navigator.language])];
  return chooseLanguage(wanted, available);
}

function withStyle() {
  if (document.querySelector(`link[href="${STYLE}"]`)) return;
  const link = document.createElement('link');
  link.rel = 'stylesheet';
  link.href = STYLE;
  document.head.append(link);
}

// The money of the refusal as the page's language writes it; a currency
// code Intl does not know is written after the plain number.
export function formatMoney(value, currency, language) {
  try {
    return new Intl.NumberFormat(language, { style: 'currency', currency, minimumFractionDigits: 2, maximumFractionDigits: 2 }).format(value);
  } catch {
    return `${new Intl.NumberFormat(language, { minimumFractionDigits: 2, maximumFractionDigits: 2 }).format(value)} ${currency}`;
  }
}

// "Paused: this month's spending cap of $20.00 is reached." (or today's),
// for the notice and for whatever the chat reads to screen readers.
export function capNoticeText(refusal, language = pageLanguage()) {
  const { texts } = TEXTS[language] ?? TEXTS.en;
  const key = refusal.period === 'day' ? 'CapPausedDay' : 'CapPausedMonth';
  return fill(texts[key], formatMoney(Number(refusal.cap), refusal.currency || 'USD', language));
}

// The notice as an element to put into the chat. `resend` is called after
// the gateway let one turn through, `raiseCap` when the user wants a higher
// cap, `stop` after the notice was put away; `fetch` may stand in for the
// page's own.
export function capNotice(refusal, { resend, raiseCap, stop, language = pageLanguage(), fetch: request = window.fetch.bind(window) } = {}) {
  withStyle();
  const { texts, dir } = TEXTS[language] ?? TEXTS.en;
  const t = (key, ...values) => fill(texts[key] ?? TEXTS.en.texts[key], ...values);

  const notice = document.createElement('div');
  notice.className = 'cap-notice';
  notice.dir = dir;
  notice.lang = language;
  notice.setAttribute('role', 'group');
  const text = document.createElement('p');
  text.className = 'cap-notice-text';
  text.id = `cap-notice-${Math.random().toString(36).slice(2)}`;
  text.textContent = capNoticeText(refusal, language);
  notice.setAttribute('aria-labelledby', text.id);
  const problem = document.createElement('p');
  problem.className = 'cap-notice-problem';
  problem.hidden = true;
  const actions = document.createElement('div');
  actions.className = 'cap-notice-actions';

  const button = (key, kind, onClick) => {
    const element = document.createElement('button');
    element.type = 'button';
    element.className = `cap-notice-${kind}`;
    element.textContent = t(key);
    element.addEventListener('click', onClick);
    actions.append(element);
    return element;
  };

  const dismiss = () => {
    notice.remove();
    stop?.();
  };

  let asking = false;
  const once = button('CapContinueOnce', 'once', async () => {
    // A second click while the first is on its way lets no second turn
    // through.
    if (asking) return;
    asking = true;
    once.disabled = true;
    problem.hidden = true;
    try {
      let response;
      try {
        response = await request('/api/usage/allow-once', { method: 'POST', credentials: 'same-origin' });
      } catch {
        throw new Error(t('Unreachable'));
      }
      if (response.status === 401) throw new Error(t('SessionEnded'));
      if (!response.ok) throw new Error(t('GatewayStatus', response.status));
      notice.remove();
      resend?.();
    } catch (error) {
      problem.textContent = t('CapAllowFailed', error.message);
      problem.hidden = false;
      asking = false;
      once.disabled = false;
    }
  });
  if (raiseCap) button('CapRaise', 'raise', () => raiseCap(refusal));
  button('CapStop', 'stop', dismiss);

  notice.append(text, problem, actions);
  return notice;
}
