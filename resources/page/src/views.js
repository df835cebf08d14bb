// The views of the page. Each builder returns the view's node, the element
// that gets the focus when it appears, and what a screen reader announces.

function heading(text) {
  return el('h1', { class: 'title', id: uid('title'), tabindex: '-1', text });
}

function badge(text, kind) {
  return el('span', { class: `badge badge-${kind}`, text });
}

function button(label, props, iconName, flip) {
  const { kind = 'secondary', ...rest } = props || {};
  return el('button', { type: 'button', class: `btn btn-${kind}`, ...rest },
    iconName ? icon(iconName, flip ? 'icon-flip' : '') : null, el('span', { text: label }));
}

function linkButton(label, onclick, iconName) {
  return el('button', { type: 'button', class: 'link', onclick }, iconName ? icon(iconName) : null, el('span', { text: label }));
}

function stepActions(nextLabel, nextIcon) {
  const back = button(t('Back'), { kind: 'ghost', onclick: goBack, hidden: state.step === 0 }, 'back', true);
  const next = el('button', { type: 'submit', class: 'btn btn-primary' },
    el('span', { text: nextLabel }), icon(nextIcon, nextIcon === 'arrow' ? 'icon-flip' : ''));
  return el('div', { class: 'actions' }, back, el('span', { class: 'actions-gap' }), next);
}

function stepForm(title, hint, body, nextLabel, nextIcon) {
  const form = el('form', { class: 'view step', novalidate: true, onsubmit: (event) => { event.preventDefault(); goNext(); } },
    el('div', { class: 'view-body' }, title, hint ? el('p', { class: 'lead', text: hint }) : null, body),
    stepActions(nextLabel, nextIcon));
  return form;
}

// A radio choice drawn as a card. The input stays a real radio button, so
// arrow keys, Space and screen readers work as they do everywhere.
function choice(name, value, checked, onchange, bodyKids, extraClass) {
  const input = el('input', { type: 'radio', class: 'choice-input', name, value, checked, onchange });
  const label = el('label', { class: `choice${extraClass ? ` ${extraClass}` : ''}` },
    input, el('span', { class: 'choice-body' }, el('span', { class: 'choice-dot', 'aria-hidden': 'true' }), bodyKids));
  return { label, input };
}

function field({ label, value, hint, error, inputProps, after }) {
  const id = uid('field');
  const hintId = hint ? uid('hint') : null;
  const errorId = uid('error');
  const input = el('input', { id, class: 'input', type: 'text', value, autocomplete: 'off', spellcheck: 'false',
    autocapitalize: 'off', 'aria-describedby': [hintId, errorId].filter(Boolean).join(' '), ...inputProps });
  const errorNode = el('p', { class: 'field-error', id: errorId, hidden: !error }, icon('alert'), el('span', { text: error || '' }));
  if (error) input.setAttribute('aria-invalid', 'true');
  const node = el('div', { class: 'field' },
    el('label', { class: 'field-label', for: id, text: label }),
    el('div', { class: 'input-row' }, input, after || null),
    hint ? el('p', { class: 'field-hint', id: hintId, text: hint }) : null,
    errorNode);
  const showError = (text) => {
    errorNode.hidden = !text;
    errorNode.lastChild.textContent = text || '';
    if (text) input.setAttribute('aria-invalid', 'true');
    else input.removeAttribute('aria-invalid');
  };
  return { node, input, showError };
}

// The line under a choice the organisation locks.
function managedNote() {
  return el('p', { class: 'managed', id: uid('managed') }, icon('lock'), el('span', { text: state.policy.message }));
}

// Locks the choices of a radio group but the chosen one, and names why.
function lockChoices(group, note) {
  group.setAttribute('aria-describedby', note.id);
  for (const input of group.querySelectorAll('input.choice-input')) {
    if (!input.checked) {
      input.disabled = true;
      input.closest('.choice').classList.add('choice-locked');
    }
  }
}

function providerView() {
  const title = heading(t('ProviderTitle'));
  const group = el('div', { class: 'choices grid providers', role: 'radiogroup', 'aria-labelledby': title.id });
  let focus = null;
  const locked = lockedProvider();
  for (const provider of openProviders()) {
    const checked = provider.index === state.providerIndex;
    const badges = [];
    if (provider.savedKey) badges.push(badge(t('KeySaved'), 'key'));
    if (state.configured && provider.selected) badges.push(badge(t('InUse'), 'use'));
    const { label, input } = choice('provider', String(provider.index), checked, () => selectProvider(provider.index), [
      providerMark(provider, 36),
      el('span', { class: 'choice-text' }, el('span', { class: 'choice-name', text: provider.name }),
        badges.length ? el('span', { class: 'badges' }, badges) : null),
    ], 'provider');
    group.append(label);
    if (checked || !focus) focus = input;
  }
  if (!locked) return { node: stepForm(title, t('ProviderHint'), group, t('Next'), 'arrow'), focus, title };
  const note = managedNote();
  lockChoices(group, note);
  return { node: stepForm(title, t('ProviderHint'), [note, group], t('Next'), 'arrow'), focus, title };
}

// Asks the program about the local model server at `address` (empty: the
// saved one or the first common default that answers) and keeps the answer
// in the draft. Listed models are offered first.
function probeLocalServer(draft, address) {
  const answer = Native.localServer(address) || { address, answers: false, needsKey: false, models: [], reason: '' };
  draft.server = answer;
  draft.serverAddress = answer.address || address;
  // "Another model" stays chosen only when the user chose it; a server
  // that listed nothing chose it for them.
  const ownChoice = draft.model === CUSTOM_MODEL && !draft.customForEmptyList;
  if (answer.models.length > 0 && !ownChoice &&
      (draft.model !== LISTED_MODEL || !answer.models.includes(draft.localModel))) {
    draft.model = LISTED_MODEL;
    draft.localModel = answer.models[0];
    draft.customForEmptyList = false;
  }
  if (answer.models.length === 0 && draft.model === LISTED_MODEL) {
    draft.model = CUSTOM_MODEL;
    draft.customId = draft.customId || draft.localModel;
    draft.customForEmptyList = true;
  }
}

function localServerStatus(server) {
  if (!server) return '';
  if (!server.answers) return t('ServerNoAnswer', { reason: server.reason || '-' });
  if (server.needsKey) return t('ServerNeedsKey');
  return server.models.length > 0 ? t('ServerAnswers', { n: server.models.length }) : t('ServerNoModels');
}

// "Another model": the choice that opens the field for a model id the list
// does not name.
function customModelChoice(draft, pick) {
  return choice('model', String(CUSTOM_MODEL), draft.model === CUSTOM_MODEL, () => pick(CUSTOM_MODEL), [
    el('span', { class: 'choice-text' },
      el('span', { class: 'choice-line' }, el('span', { class: 'choice-name', text: t('CustomModel') })),
      el('span', { class: 'choice-tip', text: t('CustomModelHint') })),
  ]);
}

function localModelView(problem, checked) {
  const provider = currentProvider();
  const draft = draftFor(provider);
  if (!draft.server) probeLocalServer(draft, '');
  const title = heading(t('ModelTitle'));
  const check = button(t('ServerCheck'), { onclick: () => {
    probeLocalServer(draft, server.input.value.trim());
    render({ checked: true });
  } }, 'refresh');
  check.classList.add('server-check');
  const server = field({
    label: t('ServerLabel'),
    value: draft.serverAddress,
    hint: t('ServerHint'),
    error: problem && problem.field === 'server' ? t('ErrServer') : '',
    inputProps: { name: 'server', dir: 'ltr', inputmode: 'url',
      oninput: (event) => { draft.serverAddress = event.target.value; server.showError(''); } },
    after: check,
  });
  const status = el('p', { class: `server-status ${draft.server.answers ? 'server-ok' : 'server-down'}`,
    role: 'status', text: localServerStatus(draft.server) });
  // A locked address is the one the program's search answered with; it can
  // still be checked again, not changed.
  const serverNote = state.policy.localServer ? managedNote() : null;
  if (serverNote) {
    server.input.disabled = true;
    server.input.setAttribute('aria-describedby', `${server.input.getAttribute('aria-describedby') || ''} ${serverNote.id}`.trim());
  }

  const group = el('div', { class: 'choices list models', role: 'radiogroup', 'aria-labelledby': title.id });
  let focus = null;
  const custom = field({
    label: t('CustomIdLabel'),
    value: draft.customId,
    hint: t('CustomIdHint'),
    error: problem && problem.field === 'custom' ? t('ErrCustomId') : '',
    inputProps: { name: 'custom-model', dir: 'ltr', oninput: (event) => { draft.customId = event.target.value; custom.showError(''); } },
  });
  custom.node.classList.add('custom-field');
  const pick = (model, id) => {
    draft.model = model;
    draft.customForEmptyList = false;
    if (model === LISTED_MODEL) draft.localModel = id;
    custom.node.hidden = model !== CUSTOM_MODEL;
  };
  const listed = draft.server.models;
  const entries = listed.length > 0
    ? listed.map((id) => ({ value: `listed:${id}`, name: id, checked: draft.model === LISTED_MODEL && draft.localModel === id,
      onchange: () => pick(LISTED_MODEL, id) }))
    : openModels(provider).map((model) => ({ value: String(model.index), name: model.name, tip: model.tip,
      checked: model.index === draft.model, onchange: () => pick(model.index) }));
  for (const entry of entries) {
    const { label, input } = choice('model', entry.value, entry.checked, entry.onchange, [
      el('span', { class: 'choice-text' },
        el('span', { class: 'choice-line' }, el('span', { class: 'choice-name', dir: 'auto', text: entry.name })),
        entry.tip ? el('span', { class: 'choice-tip', text: entry.tip }) : null),
    ]);
    group.append(label);
    if (entry.checked) focus = input;
  }
  const other = customModelChoice(draft, pick);
  group.append(other.label);
  if (draft.model === CUSTOM_MODEL) focus = other.input;
  custom.node.hidden = draft.model !== CUSTOM_MODEL;

  if (checked && !serverNote) focus = server.input;
  if (checked && serverNote) focus = check;
  if (problem && problem.field === 'server') focus = server.input;
  if (problem && problem.field === 'custom') focus = custom.input;
  const announce = problem ? t(problem.field === 'server' ? 'ErrServer' : 'ErrCustomId') : checked ? status.textContent : null;
  const body = [serverNote, server.node, status, group, custom.node].filter(Boolean);
  return { node: stepForm(title, t('ModelHint', { provider: provider.name }), body, t('Next'), 'arrow'), focus, title, announce };
}

// The custom model's price per million tokens, input and output, in the
// catalog's currency; optional, and never taken as free when left empty.
function priceFields(provider, draft, problem) {
  // Only the price that keeps the pair from being whole is marked: one
  // that is no amount, or one left empty beside the other.
  const shown = problem && problem.field === 'price';
  const make = (key, name, prop) => {
    const made = field({
      label: t(key, { currency: provider.currency }),
      value: draft[prop],
      error: shown && priceAmount(draft[prop]) === null ? t('ErrPrice') : '',
      inputProps: { name, dir: 'ltr', inputmode: 'decimal', class: 'input input-price',
        oninput: (event) => { draft[prop] = event.target.value; input.showError(''); output.showError(''); } },
    });
    return made;
  };
  const input = make('PriceInputLabel', 'price-input', 'inputPrice');
  const output = make('PriceOutputLabel', 'price-output', 'outputPrice');
  const node = el('div', { class: 'price-fields custom-field' },
    el('div', { class: 'price-row' }, input.node, output.node),
    el('p', { class: 'field-hint', text: t('PriceHint') }));
  return { node, input: priceAmount(draft.inputPrice) === null ? input.input : output.input };
}

function modelView(problem) {
  const provider = currentProvider();
  if (isLocalServer(provider)) return localModelView(problem && problem.field ? problem : null, Boolean(problem && problem.checked));
  const draft = draftFor(provider);
  const endpointNeeded = needsEndpoint(provider);
  const title = heading(t('ModelTitle'));
  const group = el('div', { class: 'choices list models', role: 'radiogroup', 'aria-labelledby': title.id });
  const models = openModels(provider);
  let focus = null;

  const custom = field({
    label: t(endpointNeeded ? 'CustomNameLabel' : 'CustomIdLabel'),
    value: draft.customId,
    hint: t(endpointNeeded ? 'CustomNameHint' : 'CustomIdHint'),
    error: problem && problem.field === 'custom' ? t(endpointNeeded ? 'ErrCustomName' : 'ErrCustomId') : '',
    inputProps: { name: 'custom-model', oninput: (event) => { draft.customId = event.target.value; custom.showError(''); } },
  });
  custom.node.classList.add('custom-field');
  const endpoint = endpointNeeded ? field({
    label: t('EndpointLabel'),
    value: endpointFor(provider, draft),
    hint: t('EndpointHint'),
    error: problem && problem.field === 'endpoint' ? t('ErrEndpoint') : '',
    inputProps: { name: 'endpoint', oninput: (event) => { draft.endpoints.set(draft.model, event.target.value); endpoint.showError(''); } },
  }) : null;

  const prices = priceFields(provider, draft, problem);
  const pick = (index) => {
    draft.model = index;
    custom.node.hidden = index !== CUSTOM_MODEL;
    prices.node.hidden = index !== CUSTOM_MODEL;
    if (endpoint) endpoint.input.value = endpointFor(provider, draft);
  };
  for (const model of models) {
    const checked = model.index === draft.model;
    const badges = [];
    if (model.suggested) badges.push(badge(t('Recommended'), 'suggest'));
    if (state.configured && model.selected) badges.push(badge(t('InUse'), 'use'));
    const { label, input } = choice('model', String(model.index), checked, () => pick(model.index), [
      el('span', { class: 'choice-text' },
        el('span', { class: 'choice-line' }, el('span', { class: 'choice-name', text: model.name }), badges),
        model.tip ? el('span', { class: 'choice-tip', text: model.tip }) : null),
    ]);
    group.append(label);
    if (checked) focus = input;
  }
  const other = customModelChoice(draft, pick);
  group.append(other.label);
  if (draft.model === CUSTOM_MODEL) focus = other.input;
  custom.node.hidden = draft.model !== CUSTOM_MODEL;
  prices.node.hidden = draft.model !== CUSTOM_MODEL;
  let note = null;
  if (lockedModel(provider)) {
    draft.model = state.policy.model;
    note = managedNote();
    lockChoices(group, note);
  }

  const body = [models.length === 0 ? el('p', { class: 'notice', text: t('NoModels') }) : null, note, group, custom.node, prices.node, endpoint ? endpoint.node : null];
  if (problem && problem.field === 'custom') focus = custom.input;
  if (problem && problem.field === 'price') focus = prices.input;
  if (problem && problem.field === 'endpoint') focus = endpoint.input;
  const announce = problem ? (problem.field === 'endpoint' ? t('ErrEndpoint') : problem.field === 'price' ? t('ErrPrice') : t(endpointNeeded ? 'ErrCustomName' : 'ErrCustomId')) : null;
  return { node: stepForm(title, t('ModelHint', { provider: provider.name }), body, t('Next'), 'arrow'), focus, title, announce };
}

function keyView(problem) {
  const provider = currentProvider();
  const draft = draftFor(provider);
  const title = heading(t('KeyTitle'));
  const toggle = el('button', { type: 'button', class: 'btn-icon', 'aria-pressed': 'false', 'aria-label': t('ShowKey'), title: t('ShowKey') }, icon('eye'));
  const savedNote = provider.savedKey !== '' && draft.key === provider.savedKey;
  const key = field({
    label: t('KeyLabel', { provider: provider.name }),
    value: draft.key,
    hint: savedNote ? t('KeySavedNote') : null,
    error: problem ? t('ErrKey') : '',
    inputProps: { type: 'password', name: 'api-key', dir: 'ltr', class: 'input input-key',
      oninput: (event) => { draft.key = event.target.value; key.showError(''); } },
    after: toggle,
  });
  toggle.setAttribute('aria-controls', key.input.id);
  toggle.addEventListener('click', () => {
    const show = key.input.type === 'password';
    key.input.type = show ? 'text' : 'password';
    toggle.setAttribute('aria-pressed', String(show));
    toggle.setAttribute('aria-label', t(show ? 'HideKey' : 'ShowKey'));
    toggle.title = t(show ? 'HideKey' : 'ShowKey');
    toggle.replaceChildren(icon(show ? 'eyeOff' : 'eye'));
  });
  const body = [key.node, el('p', { class: 'help-line' }, linkButton(t('KeyHelp'), () => openTutorial(3), 'help'))];
  const keyHint = isLocalServer(provider) ? t('KeyOptionalHint') : t('KeyHint', { provider: provider.name });
  return {
    node: stepForm(title, keyHint, body, t('Next'), 'arrow'),
    focus: key.input, title, announce: problem ? t('ErrKey') : null,
  };
}

function agentView() {
  const title = heading(t('AgentTitle'));
  const group = el('div', { class: 'choices agents', role: 'radiogroup', 'aria-labelledby': title.id });
  const none = state.agent.group === -1;
  const noAgent = choice('agent', '-1:-1', none, () => { state.agent = { group: -1, item: -1 }; }, [
    el('span', { class: 'agent-mark agent-none', 'aria-hidden': 'true' }, icon('none')),
    el('span', { class: 'choice-text' }, el('span', { class: 'choice-name', text: t('NoAgent') }),
      el('span', { class: 'choice-tip', text: t('NoAgentHint') })),
  ], 'agent-none-choice');
  group.append(noAgent.label);
  let focus = none ? noAgent.input : null;
  for (const agentGroup of openGroups()) {
    const groupTitle = el('h2', { class: 'group-title', id: uid('group'), text: agentGroup.name });
    const items = el('div', { class: 'grid' });
    for (const item of agentGroup.templates) {
      const checked = state.agent.group === agentGroup.index && state.agent.item === item.index;
      const { label, input } = choice('agent', `${agentGroup.index}:${item.index}`, checked,
        () => { state.agent = { group: agentGroup.index, item: item.index }; }, [
          el('span', { class: 'agent-mark', 'aria-hidden': 'true', text: initialOf(item.name) }),
          el('span', { class: 'choice-text' }, el('span', { class: 'choice-name', text: item.name }),
            item.tip ? el('span', { class: 'choice-tip', text: item.tip }) : null,
            state.configured && item.selected ? el('span', { class: 'badges' }, badge(t('InUse'), 'use')) : null),
        ], 'agent');
      items.append(label);
      if (checked) focus = input;
    }
    group.append(el('div', { class: 'agent-group', role: 'group', 'aria-labelledby': groupTitle.id }, groupTitle, items));
  }
  if (!state.policy.agent) return { node: stepForm(title, t('AgentHint'), group, t('Next'), 'arrow'), focus: focus || noAgent.input, title };
  const note = managedNote();
  lockChoices(group, note);
  return { node: stepForm(title, t('AgentHint'), [note, group], t('Next'), 'arrow'), focus: focus || noAgent.input, title };
}

function summaryRow(step, label, value) {
  return el('div', { class: 'summary-row' },
    el('dt', { text: label }),
    el('dd', {}, value),
    el('dd', { class: 'summary-change' },
      el('button', { type: 'button', class: 'link', 'aria-label': t('ChangeItem', { item: label }), onclick: () => goToStep(step) }, t('Change'))));
}

function reviewView() {
  const provider = currentProvider();
  const request = deployRequest();
  const template = chosenTemplate();
  const title = heading(t('ReviewTitle'));
  const modelValue = [el('span', { class: 'summary-main', text: request.modelName })];
  if (request.endpointId) {
    modelValue.push(el('span', { class: 'summary-sub' }, `${t('EndpointLabel')}: `, el('bdi', { text: request.endpointId })));
  }
  const list = el('dl', { class: 'summary' },
    summaryRow(0, t('StepProvider'), [providerMark(provider, 28), el('span', { class: 'summary-main', text: provider.name })]),
    summaryRow(1, t('StepModel'), modelValue),
    summaryRow(2, t('StepKey'), request.apiKey
      ? el('span', { class: 'summary-main mono', dir: 'ltr', text: maskedKey(request.apiKey) })
      // A keyless local server: nothing was typed, so nothing is hidden.
      : el('span', { class: 'summary-main', text: t('NoKeyGiven') })),
    summaryRow(3, t('StepAgent'), template
      ? [el('span', { class: 'summary-main', text: template.item.name }), el('span', { class: 'summary-sub', text: template.group.name })]
      : el('span', { class: 'summary-main', text: t('NoAgent') })));
  const form = stepForm(title, t('ReviewHint'), list, t('Deploy'), 'arrow');
  return { node: form, focus: form.querySelector('button[type=submit]'), title };
}

function statusView({ kind, title, lead, body, actions, busy }) {
  const titleNode = heading(title);
  const art = kind === 'busy'
    ? el('div', { class: 'status-art status-busy', 'aria-hidden': 'true' }, el('span', { class: 'spinner' }))
    : el('div', { class: `status-art status-${kind}`, 'aria-hidden': 'true' }, icon(kind === 'ok' ? 'check' : 'alert', 'status-icon'));
  const node = el('section', { class: `view status status-view-${kind}`, 'aria-labelledby': titleNode.id, 'aria-busy': busy ? 'true' : null },
    el('div', { class: 'status-inner' }, art, titleNode, lead ? el('p', { class: 'lead', text: lead }) : null, body || null,
      actions && actions.length ? el('div', { class: 'status-actions' }, actions) : null));
  return { node, title: titleNode };
}

function loadingView() {
  const view = statusView({ kind: 'busy', title: t('LoadingTitle'), lead: t('LoadingHint'), busy: true });
  return { ...view, focus: view.title, announce: t('LoadingTitle') };
}

function loadFailedView() {
  const retry = button(t('TryAgain'), { kind: 'primary', onclick: retryCatalog }, 'retry');
  const view = statusView({ kind: 'error', title: t('LoadFailTitle'), lead: t('LoadFailHint'),
    actions: [retry, button(t('ContactSupport'), { onclick: openSupport }, 'support')] });
  return { ...view, focus: retry, announce: `${t('LoadFailTitle')}. ${t('LoadFailHint')}` };
}

function selectionCard(provider, modelName) {
  return el('div', { class: 'current-card' }, providerMark(provider, 40),
    el('div', { class: 'current-text' }, el('span', { class: 'current-name', text: modelName || provider.name }),
      modelName ? el('span', { class: 'current-sub', text: provider.name }) : null));
}

function currentSelectionCard() {
  const provider = state.providers.find((p) => p.open && p.selected) || currentProvider();
  if (!provider) return null;
  const model = provider.models.find((m) => m.selected);
  return selectionCard(provider, model ? model.name : '');
}

function openChatButton() {
  const open = button(t('OpenChat'), { kind: 'primary' }, 'chat');
  open.addEventListener('click', () => {
    Native.send('J2N_RunParlette', '');
    // The chat window takes a moment to appear; a second click meanwhile
    // would only start it twice.
    open.disabled = true;
    setTimeout(() => { open.disabled = false; }, 3000);
  });
  return open;
}

function welcomeView() {
  const open = openChatButton();
  const view = statusView({ kind: 'ok', title: t('WelcomeTitle'), lead: t('WelcomeHint'), body: currentSelectionCard(),
    actions: [open, button(t('ChangeSettings'), { onclick: changeSettings }, 'settings')] });
  return { ...view, focus: open, announce: t('WelcomeTitle') };
}

function deployingView() {
  const elapsed = el('p', { class: 'elapsed', id: 'elapsed', text: t('Elapsed', { time: formatDuration(0) }) });
  const slow = el('p', { class: 'notice', id: 'slow-note', role: 'status', hidden: true, text: t('DeployingSlow') });
  const bar = el('div', { class: 'progress', role: 'progressbar', 'aria-label': t('DeployingTitle') }, el('span', { class: 'progress-bar' }));
  const request = state.deploy.request;
  const summary = el('p', { class: 'deploy-what' }, el('bdi', { text: request.modelName }), ' · ', el('bdi', { text: request.providerName }));
  const view = statusView({ kind: 'busy', title: t('DeployingTitle'), lead: t('DeployingHint'), body: [summary, bar, elapsed, slow], busy: true });
  return { ...view, focus: view.title, announce: t('DeployingTitle') };
}

// What the key check found, when it says more than "accepted": the
// provider's refusal in its own words, or that the key could not be checked.
function keyCheckNotice(check, providerName) {
  if (!check || (check.state !== 'refused' && check.state !== 'unchecked')) return null;
  const refused = check.state === 'refused';
  return el('div', { class: `key-check key-${check.state}`, role: refused ? null : 'note' },
    el('p', { class: 'key-check-text', text: t(refused ? 'KeyRefused' : 'KeyUnchecked', { provider: providerName }) }),
    check.words ? el('p', { class: 'key-check-words', dir: 'auto', text: check.words }) : null);
}

function keyCheckAnnouncement(check, providerName) {
  if (!check || (check.state !== 'refused' && check.state !== 'unchecked')) return '';
  const text = t(check.state === 'refused' ? 'KeyRefused' : 'KeyUnchecked', { provider: providerName });
  return ` ${text} ${check.words}`.trimEnd();
}

function successView() {
  const open = openChatButton();
  const { modelName, providerName, providerIndex, keyCheck } = state.result;
  const view = statusView({ kind: 'ok', title: t('SuccessTitle'), lead: t('SuccessHint', { model: modelName }),
    body: [keyCheckNotice(keyCheck, providerName), selectionCard({ index: providerIndex, name: providerName }, modelName)],
    actions: [open, button(t('ChangeSettings'), { onclick: changeSettings }, 'settings')] });
  return { ...view, focus: open,
    announce: `${t('SuccessTitle')}. ${t('SuccessHint', { model: state.result.modelName })}${keyCheckAnnouncement(keyCheck, providerName)}` };
}

function failureView() {
  const retry = button(t('TryAgain'), { kind: 'primary', onclick: retryDeploy }, 'retry');
  // A held port is the whole cause: the other checks would only mislead.
  const causes = state.failKind === 'port'
    ? ['FailCheckPort']
    : ['FailCheckKey', 'FailCheckModel', 'FailCheckNetwork', 'FailCheckPort'];
  const checks = el('ul', { class: 'checklist' }, causes.map((key) => el('li', { text: t(key) })));
  const { keyCheck, providerName } = state.result || {};
  // What the program learnt of the cause (the port's holder, the gateway's
  // last log lines) comes first: it is more than any checklist can say.
  const reason = state.failReason
    ? el('div', { class: 'fail-reason' }, el('p', { text: t('DeployReason') }), el('pre', { id: 'fail-reason', text: state.failReason }))
    : null;
  const view = statusView({ kind: 'error', title: t('FailTitle'), lead: t('FailHint'),
    body: [keyCheckNotice(keyCheck, providerName), reason, checks],
    actions: [retry, button(t('EditSettings'), { onclick: editSettings }, 'settings'),
      button(t('ContactSupport'), { kind: 'ghost', onclick: openSupport }, 'support')] });
  return { ...view, focus: retry, announce: `${t('FailTitle')}.${keyCheckAnnouncement(keyCheck, providerName)} ${t('FailHint')}` };
}

function formatDuration(ms) {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  const minutes = Math.floor(seconds / 60);
  return `${minutes}:${String(seconds % 60).padStart(2, '0')}`;
}
