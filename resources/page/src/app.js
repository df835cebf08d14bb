// Navigation, deployment and start-up of the page.
// Waits of the page. window.pageTuning may shorten them (tests do, so that
// a give-up can be seen without waiting for it); the page never waits longer.
function waitOf(name, normal) {
  const tuning = window.pageTuning;
  const value = tuning && Number(tuning[name]);
  return Number.isFinite(value) && value >= 0 && value < normal ? value : normal;
}
const POLL_INTERVAL_MS = 400;
const CATALOG_WAIT_MS = 40000;
const SLOW_DEPLOY_MS = 150000;
const PREFERRED_SIZE = { width: 960, height: 660 };
const MINIMUM_SIZE = { width: 640, height: 480 };

const language = chooseLanguage(window.PAGE_TEXTS || [], localeFromAddress(window.location.search));

function t(key, values) {
  const text = language && Object.prototype.hasOwnProperty.call(language.texts, key) ? language.texts[key] : key;
  return formatText(text, values);
}

let pollTimer = 0;
let catalogDeadline = 0;
let ticker = 0;

// ---- rendering

function render(problem) {
  renderRail();
  const main = document.getElementById('main');
  let view;
  switch (state.phase) {
    case 'loading': view = loadingView(); break;
    case 'loadFailed': view = loadFailedView(); break;
    case 'welcome': view = welcomeView(); break;
    case 'deploying': view = deployingView(); break;
    case 'success': view = successView(); break;
    case 'failure': view = failureView(); break;
    default: view = [providerView, modelView, keyView, agentView, reviewView][state.step](problem);
  }
  main.replaceChildren(view.node);
  main.setAttribute('aria-busy', state.phase === 'loading' || state.phase === 'deploying' ? 'true' : 'false');
  document.documentElement.dataset.phase = state.phase;
  document.documentElement.dataset.step = state.phase === 'steps' ? STEPS[state.step].id : '';
  window.scrollTo(0, 0);
  const stepText = state.phase === 'steps' ? `${t('StepOf', { n: state.step + 1, total: STEPS.length })}: ` : '';
  announce(view.announce || `${stepText}${view.title.textContent}`);
  // A result opens at its heading: focusing its first button must not
  // scroll the heading out of sight on a short window.
  if (view.focus) view.focus.focus({ preventScroll: state.phase !== 'steps' });
  // A message under a field must not hide behind the sticky button bar.
  const error = main.querySelector('.field-error:not([hidden])');
  if (error) error.scrollIntoView({ block: 'nearest' });
}

let announceTimer = 0;
function announce(text) {
  const region = document.getElementById('announcer');
  region.textContent = '';
  clearTimeout(announceTimer);
  // Emptied first and filled a moment later, so that the same text spoken
  // twice in a row is still announced.
  announceTimer = setTimeout(() => { region.textContent = text; }, 60);
}

function railStepState(index) {
  if (state.phase === 'steps') {
    if (index === state.step) return 'current';
    return index < state.step || index <= state.reached ? 'done' : 'todo';
  }
  if (state.phase === 'deploying' || state.phase === 'failure') return index === LAST_STEP ? 'current' : 'done';
  if (state.phase === 'success') return 'done';
  // A returning user's welcome: the steps were all gone through before.
  if (state.phase === 'welcome' && state.configured) return 'done';
  return 'todo';
}

function railStepEnabled(index) {
  if (state.phase === 'steps') return index !== state.step && index <= state.reached;
  return state.phase === 'failure';
}

function renderRail() {
  const list = document.getElementById('steps');
  list.replaceChildren(...STEPS.map((step, index) => {
    const status = railStepState(index);
    const enabled = railStepEnabled(index);
    const number = el('span', { class: 'step-number', 'aria-hidden': 'true' },
      status === 'done' ? icon('check') : String(index + 1));
    const label = el('span', { class: 'step-label', text: t(step.label) });
    const content = enabled
      ? el('button', { type: 'button', class: 'step-button', onclick: () => jumpToStep(index) }, number, label)
      : el('span', { class: 'step-button' }, number, label);
    return el('li', { class: `step-item step-${status}`, 'aria-current': status === 'current' ? 'step' : null }, content);
  }));
  const compact = document.getElementById('compact-step');
  const showSteps = state.phase === 'steps';
  compact.hidden = !showSteps;
  if (showSteps) {
    compact.firstChild.textContent = `${t('StepOf', { n: state.step + 1, total: STEPS.length })} · ${t(STEPS[state.step].label)}`;
    compact.lastChild.firstChild.style.inlineSize = `${((state.step + 1) / STEPS.length) * 100}%`;
  }
}

function renderStaticTexts() {
  document.title = t('DocumentTitle');
  document.getElementById('rail-title').textContent = t('RailTitle');
  document.getElementById('steps-nav').setAttribute('aria-label', t('StepsLabel'));
  const links = document.getElementById('links');
  links.setAttribute('aria-label', t('LinksLabel'));
  links.replaceChildren(
    linkButton(t('Help'), () => openTutorial(helpPage()), 'help'),
    linkButton(t('Terms'), () => Native.send('J2N_OpenTos', ''), 'doc'),
    linkButton(t('Support'), openSupport, 'support'));
}

// ---- navigation

function helpPage() {
  switch (state.phase) {
    case 'steps': return STEPS[state.step].help;
    case 'deploying': case 'success': return STEPS[LAST_STEP].help;
    case 'failure': return STEPS[LAST_STEP].help + 1;
    default: return -1;
  }
}

function openTutorial(page) {
  Native.send('J2N_OpenTutorial', String(page));
}

function openSupport() {
  Native.send('J2N_OpenKefu', '');
}

function goToStep(step, problem) {
  state.step = Math.max(0, Math.min(LAST_STEP, step));
  state.reached = Math.max(state.reached, state.step);
  render(problem);
}

function jumpToStep(index) {
  if (state.phase !== 'steps') {
    state.deploy = null;
    state.phase = 'steps';
  }
  goToStep(index);
}

function goNext() {
  if (state.step === LAST_STEP) {
    deploy();
    return;
  }
  const problem = problemOfStep(state.step);
  if (problem) {
    render(problem);
    return;
  }
  goToStep(state.step + 1);
}

function goBack() {
  if (state.phase === 'steps' && state.step > 0) goToStep(state.step - 1);
}

function selectProvider(index) {
  if (index === state.providerIndex) return;
  state.providerIndex = index;
  // Later steps depend on the provider; the rail only offers them again
  // once the user has walked there with this provider.
  state.reached = state.step;
  renderRail();
}

// ---- deployment

function deploy() {
  const problem = firstProblem();
  if (problem) {
    goToStep(problem.step, problem);
    return;
  }
  if (state.configured && !Native.confirm(t('ConfirmRedeploy'))) return;
  const request = deployRequest();
  forgetOtherDrafts(request.provider);
  startDeploy(request);
}

function startDeploy(request) {
  state.deploy = { request, started: Date.now() };
  state.failReason = '';
  state.failKind = '';
  state.phase = 'deploying';
  const agentTaken = Native.selectAgent(request.agentGroup, request.agentItem);
  const serverTaken = request.serverAddress === '' || Native.setLocalServer(request.serverAddress);
  const started = agentTaken && serverTaken && Native.selectModel(request.provider, request.model, request.customId, request.endpointId, request.apiKey, request.price.input, request.price.output);
  // The outcome may already have arrived while the program was called.
  if (state.phase !== 'deploying') return;
  if (!started) {
    finishDeploy(false);
    return;
  }
  render();
  clearInterval(ticker);
  ticker = setInterval(tick, 1000);
}

function tick() {
  if (state.phase !== 'deploying') {
    clearInterval(ticker);
    return;
  }
  const spent = Date.now() - state.deploy.started;
  const elapsed = document.getElementById('elapsed');
  if (elapsed) elapsed.textContent = t('Elapsed', { time: formatDuration(spent) });
  const slow = document.getElementById('slow-note');
  if (slow && slow.hidden && spent >= waitOf('slowDeployMs', SLOW_DEPLOY_MS)) slow.hidden = false;
}

function finishDeploy(ok) {
  clearInterval(ticker);
  const request = state.deploy.request;
  state.result = { modelName: request.modelName, providerName: request.providerName, providerIndex: request.provider,
    keyCheck: state.deploy.keyCheck || null };
  if (ok) {
    state.configured = true;
    // The program has the key now; the page lets go of it.
    state.deploy = null;
    state.drafts.clear();
    state.phase = 'success';
  } else {
    // Kept for "Try again" until the user leaves the failure view.
    state.phase = 'failure';
  }
  render();
}

function retryDeploy() {
  if (state.deploy) startDeploy(state.deploy.request);
}

function editSettings() {
  state.deploy = null;
  state.phase = 'steps';
  goToStep(LAST_STEP);
}

function changeSettings() {
  loadCatalog(true, 'steps');
}

// Called by the program while deploying, before the outcome: how the
// provider took the key ("accepted", "refused" with its own words, or
// "unchecked" when it could not be asked, with the reason).
window.JS_KeyCheckState = function JS_KeyCheckState(check, provider, words) {
  if (state.phase !== 'deploying') return;
  state.deploy.keyCheck = { state: String(check), words: String(words || '') };
};

// Called by the program with the outcome of Fun_SelectModel: 1 when the
// assistant runs and answers, -1 when the deployment failed.
// Called by the program just before a failed outcome, with why it failed
// and, when it knows, what kind of cause that is ("port": another program
// holds the assistant's port).
window.JS_DeployEnvReason = function JS_DeployEnvReason(text, kind) {
  if (state.phase !== 'deploying') return;
  state.failReason = String(text || '');
  state.failKind = kind === 'port' ? 'port' : '';
};

window.JS_DeployEnvState = function JS_DeployEnvState(result) {
  if (state.phase !== 'deploying') return;
  finishDeploy(Number(result) === 1);
};

// ---- catalog

function startCatalogWait() {
  clearTimeout(pollTimer);
  catalogDeadline = Date.now() + waitOf('catalogWaitMs', CATALOG_WAIT_MS);
  pollCatalog();
}

function pollCatalog() {
  const ready = Native.catalogState();
  if (ready === 1 || ready === 2) {
    loadCatalog(ready === 2, ready === 2 ? 'welcome' : 'steps');
    return;
  }
  if (Date.now() >= catalogDeadline) {
    state.phase = 'loadFailed';
    render();
    return;
  }
  if (state.phase !== 'loading') {
    state.phase = 'loading';
    render();
  }
  pollTimer = setTimeout(pollCatalog, waitOf('pollIntervalMs', POLL_INTERVAL_MS));
}

// The program asks its configuration server once at start; after a failure
// only a new request can bring the catalog, so "try again" asks for one and
// then waits as at start.
function retryCatalog() {
  Native.send('J2N_RetryCatalog', '');
  startCatalogWait();
}

// A gateway file alone is no working assistant: the reset command keeps it
// while the keys, the token and the selection go. The page offers the chat
// only while the selected provider still has the key it was deployed with.
function deployedSelection() {
  const provider = state.providers.find((p) => p.open && p.selected);
  return Boolean(provider && provider.savedKey !== '');
}

function loadCatalog(configured, phase) {
  state.policy = Native.policy();
  applyCatalog(readProviders(Native.modelList()), readAgentGroups(Native.agentList()));
  if (state.providerIndex < 0) {
    state.phase = 'loadFailed';
    render();
    return;
  }
  const deployed = configured && deployedSelection();
  state.configured = state.configured || deployed;
  state.phase = phase === 'welcome' && !deployed ? 'steps' : phase;
  state.step = 0;
  state.reached = state.configured ? LAST_STEP : 0;
  render();
}

// ---- keyboard

function onKeyDown(event) {
  if (event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey) return;
  if (event.key === 'Escape') {
    if (state.phase === 'steps' && state.step > 0) {
      event.preventDefault();
      goBack();
    } else if (state.phase === 'failure') {
      event.preventDefault();
      editSettings();
    }
    return;
  }
  // Home and End take the first and last choice of a group, as they do in
  // any list of radio buttons.
  if ((event.key === 'Home' || event.key === 'End') && event.target instanceof HTMLInputElement &&
      event.target.type === 'radio' && !event.shiftKey) {
    const group = [...document.querySelectorAll('input[type=radio]')].filter((radio) => radio.name === event.target.name);
    const radio = event.key === 'Home' ? group[0] : group[group.length - 1];
    event.preventDefault();
    radio.focus();
    if (!radio.checked) {
      radio.checked = true;
      radio.dispatchEvent(new Event('change', { bubbles: true }));
    }
    return;
  }
  // Enter on a choice takes it and moves on, as Enter does in a text field.
  if (event.key === 'Enter' && event.target instanceof HTMLInputElement && event.target.type === 'radio') {
    event.preventDefault();
    const radio = event.target;
    if (!radio.checked) {
      radio.checked = true;
      radio.dispatchEvent(new Event('change', { bubbles: true }));
    }
    if (radio.form) radio.form.requestSubmit();
  }
}

// ---- start

function fitWindow() {
  const room = (available, preferred, minimum) =>
    available > 0 ? Math.max(minimum, Math.min(preferred, available - 40)) : preferred;
  const width = room(window.screen.availWidth, PREFERRED_SIZE.width, MINIMUM_SIZE.width);
  const height = room(window.screen.availHeight, PREFERRED_SIZE.height, MINIMUM_SIZE.height);
  Native.send('SetWindowSize', `${width},${height}`);
}

function start() {
  applyLanguage(document, language);
  renderStaticTexts();
  document.addEventListener('keydown', onKeyDown);
  // The engine loses :focus-visible on a radio that an arrow key moved to,
  // so the page keeps its own note of whether the keyboard is in use.
  document.addEventListener('keydown', () => document.documentElement.classList.add('keyboard'), true);
  document.addEventListener('pointerdown', () => document.documentElement.classList.remove('keyboard'), true);
  fitWindow();
  state.phase = 'starting';
  startCatalogWait();
}

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', start);
} else {
  start();
}
