// The page's side of the program's contract: synchronous native functions
// (Fun_*), named commands sent through wkeSendToNative, and the callback
// JS_DeployEnvState that the program calls with the deployment outcome.
// A native that is missing or throws counts as "no answer", so the page
// still behaves when the program has not bound its functions yet.
const Native = {
  call(name, ...args) {
    const fn = window[name];
    if (typeof fn !== 'function') return undefined;
    try {
      return fn(...args);
    } catch (error) {
      return undefined;
    }
  },
  number(name, ...args) {
    const value = Number(this.call(name, ...args));
    return Number.isFinite(value) ? value : NaN;
  },
  catalogState() { return this.number('Fun_Init'); },
  modelList() { return this.call('Fun_GetModelConfig'); },
  agentList() { return this.call('Fun_GetAgentConfig'); },
  selectAgent(group, item) { return this.number('Fun_SelectAgent', group, item) === 1; },
  // The prices only for a custom model; empty texts leave it unpriced.
  selectModel(provider, model, customId, endpointId, apiKey, inputPrice = '', outputPrice = '') {
    const prices = inputPrice !== '' || outputPrice !== '' ? [inputPrice, outputPrice] : [];
    return this.number('Fun_SelectModel', provider, model, customId, endpointId, apiKey, ...prices) === 1;
  },
  // The local model server at `address` (empty: the saved address or the
  // first common default that answers): {address, answers, needsKey,
  // models, reason}; null when the program cannot ask.
  localServer(address) {
    const text = this.call('Fun_LocalServer', address);
    try {
      const answer = typeof text === 'string' ? JSON.parse(text) : null;
      if (!answer || typeof answer !== 'object') return null;
      return {
        address: String(answer.address || ''),
        answers: answer.answers === true,
        needsKey: answer.needsKey === true,
        models: Array.isArray(answer.models) ? answer.models.filter((m) => typeof m === 'string' && m !== '') : [],
        reason: String(answer.reason || ''),
      };
    } catch (error) {
      return null;
    }
  },
  // What the organisation locks: {message, provider, model, agent,
  // localServer}, -1 or false where nothing is locked; nothing locked when
  // the program cannot say. A locked template or server address is the one
  // the catalog and the server search already give.
  policy() {
    const none = { message: '', provider: -1, model: -1, agent: false, localServer: false };
    try {
      const text = this.call('Fun_GetPolicy');
      const answer = typeof text === 'string' ? JSON.parse(text) : null;
      if (!answer || typeof answer !== 'object') return none;
      const index = (value) => (Number.isInteger(value) && value >= 0 ? value : -1);
      return { message: String(answer.message || ''), provider: index(answer.provider), model: index(answer.model),
        agent: answer.agent === true, localServer: answer.localServer === true };
    } catch (error) {
      return none;
    }
  },
  setLocalServer(address) { return this.number('Fun_SetLocalServer', address) === 1; },
  // Yes/no question in the program's own message box; "yes" when the
  // program cannot ask, so the flow never dead-ends.
  confirm(message) {
    const answer = this.number('Fun_Alert', message);
    return Number.isNaN(answer) ? true : answer === 1;
  },
  send(method, content) {
    if (typeof window.wkeSendToNative !== 'function') return;
    try {
      window.wkeSendToNative(method, content === undefined ? '' : String(content));
    } catch (error) {
      // The program ignores what it does not understand; so does the page.
    }
  },
};
