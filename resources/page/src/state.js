// What the user has chosen so far, and what a deployment request is made of.
const STEPS = [
  { id: 'provider', label: 'StepProvider', help: 1 },
  { id: 'model', label: 'StepModel', help: 2 },
  { id: 'key', label: 'StepKey', help: 3 },
  { id: 'agent', label: 'StepAgent', help: 4 },
  { id: 'review', label: 'StepDeploy', help: 5 },
];
const LAST_STEP = STEPS.length - 1;
const CUSTOM_MODEL = -1;
// A model the local server listed (its id is in the draft's localModel).
const LISTED_MODEL = -2;

const state = {
  // loading | loadFailed | welcome | steps | deploying | success | failure
  phase: 'loading',
  step: 0,
  reached: 0, // the furthest step the rail lets the user jump to
  providers: [],
  groups: [],
  providerIndex: -1,
  // Per provider, what the user entered, so that looking at another
  // provider and coming back loses nothing.
  drafts: new Map(),
  agent: { group: -1, item: -1 },
  // A gateway configuration exists: redeploying may restart it.
  configured: false,
  deploy: null,
  result: null,
  // What the organisation locks (Native.policy()).
  policy: { message: '', provider: -1, model: -1, agent: false, localServer: false },
};

function openProviders() {
  return state.providers.filter((p) => p.open);
}

function openModels(provider) {
  return provider.models.filter((m) => m.open);
}

function openGroups() {
  return state.groups
    .map((g) => ({ ...g, templates: g.templates.filter((item) => item.open) }))
    .filter((g) => g.open && g.templates.length > 0);
}

function currentProvider() {
  return state.providers.find((p) => p.index === state.providerIndex) || null;
}

// The provider or model the organisation locks, when the catalog has it.
function lockedProvider() {
  return state.policy.provider >= 0 && openProviders().some((p) => p.index === state.policy.provider);
}

function lockedModel(provider) {
  return lockedProvider() && provider.index === state.policy.provider && state.policy.model >= 0 &&
    openModels(provider).some((m) => m.index === state.policy.model);
}

function defaultModel(provider) {
  if (lockedModel(provider)) return state.policy.model;
  const models = openModels(provider);
  const pick = models.find((m) => m.selected) || models.find((m) => m.suggested) || models[0];
  return pick ? pick.index : CUSTOM_MODEL;
}

function draftFor(provider) {
  let draft = state.drafts.get(provider.index);
  if (!draft) {
    draft = { model: defaultModel(provider), customId: '', inputPrice: '', outputPrice: '', endpoints: new Map(), key: provider.savedKey,
      server: null, serverAddress: '', localModel: '' };
    state.drafts.set(provider.index, draft);
  }
  return draft;
}

function modelOf(provider, index) {
  return provider.models.find((m) => m.index === index) || null;
}

// The endpoint id shown for a model: what the user typed, else the one the
// program saved for that model (it arrives as the model's id).
function endpointFor(provider, draft) {
  if (draft.endpoints.has(draft.model)) return draft.endpoints.get(draft.model);
  const model = modelOf(provider, draft.model);
  return model ? model.id : '';
}

function chosenTemplate() {
  const group = state.groups.find((g) => g.index === state.agent.group);
  const item = group && group.templates.find((x) => x.index === state.agent.item);
  return item ? { group, item } : null;
}

function applyCatalog(providers, groups) {
  state.providers = providers;
  state.groups = groups;
  state.drafts.clear();
  const open = openProviders();
  const provider = (lockedProvider() && open.find((p) => p.index === state.policy.provider)) ||
    open.find((p) => p.selected) || open[0];
  state.providerIndex = provider ? provider.index : -1;
  state.agent = { group: -1, item: -1 };
  for (const group of openGroups()) {
    const item = group.templates.find((x) => x.selected);
    if (item) state.agent = { group: group.index, item: item.index };
  }
}

// The first thing that keeps the current choices from being deployed, as
// the step and field to send the user to; null when all is complete.
function firstProblem() {
  const provider = currentProvider();
  if (!provider) return { step: 0 };
  const draft = draftFor(provider);
  if (isLocalServer(provider) && draft.serverAddress.trim() === '') return { step: 1, field: 'server' };
  if (draft.model === LISTED_MODEL ? draft.localModel === ''
    : draft.model === CUSTOM_MODEL ? draft.customId.trim() === '' : !modelOf(provider, draft.model)) {
    return { step: 1, field: 'custom' };
  }
  if (draft.model === CUSTOM_MODEL && !isLocalServer(provider) && !priceOf(draft)) {
    return { step: 1, field: 'price' };
  }
  if (needsEndpoint(provider) && endpointFor(provider, draft).trim() === '') {
    return { step: 1, field: 'endpoint' };
  }
  if (draft.key.trim() === '' && !isLocalServer(provider)) return { step: 2, field: 'key' };
  return null;
}

// A price as typed: an amount of 0 or more, the decimal mark a point or a
// comma; null when it is none.
function priceAmount(textValue) {
  const typed = textValue.trim().replace(/^(\d*),(\d+)$/, '$1.$2');
  if (!/^(\d+(\.\d*)?|\.\d+)$/.test(typed)) return null;
  const value = Number(typed);
  return Number.isFinite(value) ? typed : null;
}

// The custom model's two prices: both empty (unpriced, which the program
// never writes as free), or both amounts; null for anything else.
function priceOf(draft) {
  const input = draft.inputPrice.trim();
  const output = draft.outputPrice.trim();
  if (input === '' && output === '') return { input: '', output: '' };
  const a = priceAmount(input);
  const b = priceAmount(output);
  return a !== null && b !== null ? { input: a, output: b } : null;
}

function problemOfStep(step) {
  const problem = firstProblem();
  return problem && problem.step === step ? problem : null;
}

function deployRequest() {
  const provider = currentProvider();
  const draft = draftFor(provider);
  const listed = draft.model === LISTED_MODEL;
  const custom = draft.model === CUSTOM_MODEL || listed;
  const customId = listed ? draft.localModel : draft.customId.trim();
  const model = custom ? null : modelOf(provider, draft.model);
  return {
    provider: provider.index,
    model: custom ? CUSTOM_MODEL : draft.model,
    customId: custom ? customId : '',
    serverAddress: isLocalServer(provider) ? draft.serverAddress.trim() : '',
    endpointId: needsEndpoint(provider) ? endpointFor(provider, draft).trim() : '',
    apiKey: draft.key.trim(),
    price: draft.model === CUSTOM_MODEL && !isLocalServer(provider) ? priceOf(draft) || { input: '', output: '' } : { input: '', output: '' },
    agentGroup: state.agent.group,
    agentItem: state.agent.item,
    providerName: provider.name,
    modelName: custom ? customId : model.name,
  };
}

// What was typed for providers that are not being deployed (keys above all)
// is not kept once a deployment starts.
function forgetOtherDrafts(providerIndex) {
  for (const index of [...state.drafts.keys()]) {
    if (index !== providerIndex) state.drafts.delete(index);
  }
}

function maskedKey(key) {
  const visible = key.length > 8 ? key.slice(-4) : '';
  return `••••••••${visible}`;
}
