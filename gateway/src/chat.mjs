// One chat turn: the primary model of the configuration, the agent's system
// prompt, and the provider's answer as a sequence of text pieces.

import { loadAgent } from './agent.mjs';
import { ChatError, fromProviderError, isAbort, modelNotFound } from './errors.mjs';
import { memberIgnoringCase } from './config.mjs';
import { DEFAULT_LIMITS, ProviderWatch, secondsText } from './limits.mjs';
import { DEFAULT_CURRENCY, ratesOf } from './prices.mjs';
import { IMAGE_TYPES, MAX_IMAGE_BYTES, takesImages } from './images.mjs';

// Each API's module is loaded when first needed, which keeps the start
// (and so the first answer to the health check) quick.
const APIS = {
  'openai-completions': () => import('./providers/openai.mjs'),
  'anthropic-messages': () => import('./providers/anthropic.mjs'),
  'google-generative-ai': () => import('./providers/google.mjs'),
};

// Enough for a long chat answer, and small enough that the messages API
// gives it whole, without streaming, well within its time limits.
const MAX_ANSWER_TOKENS = 8192;

// The primary model "<provider>/<model id>" with everything needed to call it.
export function resolveModel(config) {
  const ref = config.primary;
  if (!ref) throw new ChatError('no model is configured: choose a model in Corvane first', 503);
  const slash = ref.indexOf('/');
  const found = slash > 0 ? memberIgnoringCase(config.providers, ref.slice(0, slash)) : undefined;
  if (!found) throw modelNotFound(ref);
  const provider = found[1];
  const id = ref.slice(slash + 1);
  const entry = provider.models.find((m) => typeof m.id === 'string' && m.id.toLowerCase() === id.toLowerCase()) ?? {};
  const alias = memberIgnoringCase(config.aliases, ref)?.[1]?.alias;
  // The provider's API decides: Corvane writes every custom model with
  // "openai-completions", whichever provider it belongs to.
  const api = provider.api || (typeof entry.api === 'string' ? entry.api : '');
  const maxTokens = Number.isInteger(entry.maxTokens) && entry.maxTokens > 0
    ? Math.min(entry.maxTokens, MAX_ANSWER_TOKENS) : MAX_ANSWER_TOKENS;
  return {
    ref,
    id: typeof entry.id === 'string' ? entry.id : id,
    name: typeof alias === 'string' && alias ? alias : (typeof entry.name === 'string' && entry.name ? entry.name : id),
    api,
    provider,
    maxTokens,
    rates: ratesOf(entry),
    images: takesImages(entry),
  };
}

// What a call sends, in characters: the measure of its question when the
// provider does not count it.
function sentChars(system, messages) {
  return (system?.length ?? 0) + messages.reduce((sum, m) => sum + m.content.length, 0);
}

// How a call that did not end well ended, for the usage record.
function failedOutcome(error, signal, started) {
  if (signal?.aborted) return 'stopped';
  if (error instanceof ChatError && error.code !== 'ERR_PROVIDER' && error.code !== 'ERR_PROVIDER_TIMEOUT') return 'error';
  return started ? 'cut' : 'error';
}

export class Chat {
  // `usage` records every provider call (a UsageStore, or nothing).
  constructor(config, usage = null) {
    this.config = config;
    this.usage = usage;
  }

  // What the web chat shows in its header.
  async info() {
    const agent = await loadAgent(this.config);
    let model = { ref: this.config.primary, name: this.config.primary, provider: { name: '' } };
    try {
      model = resolveModel(this.config);
    } catch {
      // shown as configured; the first message reports the problem
    }
    // The chat offers images to a model that reads them, and refuses them
    // at once for one that does not.
    return {
      model: model.ref,
      modelName: model.name,
      provider: model.provider.name,
      agent: agent.name,
      images: model.images === true,
      imageTypes: IMAGE_TYPES,
      imageBytes: MAX_IMAGE_BYTES,
    };
  }

  // Whether the model in use reads images; null when no model resolves (the
  // turn then fails with that).
  takesImages() {
    try {
      return resolveModel(this.config).images;
    } catch {
      return null;
    }
  }

  modelName() {
    try {
      return resolveModel(this.config).name;
    } catch {
      return this.config.primary;
    }
  }

  // Yields the answer's text pieces; throws ChatError. `onModel` learns the
  // model before the provider is asked; `conversation` names the turn's
  // conversation in the usage record.
  async *answer({ messages, stream, signal, onModel, conversation = null }) {
    const model = resolveModel(this.config);
    onModel?.(model);
    const provider = model.provider;
    const load = APIS[model.api];
    if (!load) {
      throw new ChatError(`the provider "${provider.name}" uses the API "${model.api || '(none)'}", which this gateway does not speak`);
    }
    if (!provider.apiKey && !provider.keyless) {
      const names = provider.apiKeyVariables;
      throw new ChatError(names.length > 0
        ? `no API key for the provider "${provider.name}": the variable ${names.join(', ')} is not set`
        : `no API key for the provider "${provider.name}"`, 502);
    }
    const module = await load();
    const agent = await loadAgent(this.config);
    const limits = this.config.limits ?? DEFAULT_LIMITS;
    const watch = new ProviderWatch(limits, signal);
    const record = this.usage?.begin({
      conversation,
      provider: provider.name,
      model: model.id,
      rates: model.rates,
      currency: this.config.currency ?? DEFAULT_CURRENCY,
      inputChars: sentChars(agent.prompt, messages),
    });
    const pieces = module.chat({ baseUrl: provider.baseUrl, apiKey: provider.apiKey }, {
      model: model.id, system: agent.prompt, messages, stream, watch, maxTokens: model.maxTokens,
      onUsage: (counted) => record?.counts(counted),
    });
    let started = false;
    let failure = null;
    try {
      for (;;) {
        const next = await pieces.next();
        // A stream the watch ended must not pass for a whole answer.
        if (next.done) {
          if (watch.expired || watch.reported) throw new Error('the answer ended early');
          break;
        }
        started = true;
        record?.text(next.value);
        yield next.value;
      }
    } catch (error) {
      failure = this.failure(error, { signal, watch, model, limits, started });
      throw failure;
    } finally {
      watch.finish();
      await pieces.return?.().catch(() => {});
      // A turn whose reader stopped taking pieces (the user went away) ends
      // here without an error of its own.
      if (failure) record?.end(failedOutcome(failure, signal, started));
      else record?.end(signal?.aborted ? 'stopped' : 'ok');
    }
  }

  // What a provider call that threw is reported as.
  failure(error, { signal, watch, model, limits, started }) {
    const { provider } = model;
    if (signal?.aborted) return error;
    // A rate limit or an error the provider reported is what ended the
    // turn, even when a limit ran out afterwards.
    const said = watch.rateLimit || watch.reported;
    if (!said && watch.expired) return limitError(watch.expired, provider.name, limits);
    if (!said && isAbort(error)) return error;
    return fromProviderError(error, {
      provider: provider.name, ref: model.ref, apiKey: provider.apiKey, baseUrl: provider.baseUrl,
      started, answered: watch.answered, rateLimit: watch.rateLimit, reported: watch.reported,
    });
  }
}

// The message for a provider call given up at one of its limits.
export function limitError(kind, providerName, limits) {
  if (kind === 'first-byte') {
    return new ChatError(`the provider "${providerName}" did not begin to answer within ${secondsText(limits.firstByteSeconds)} ` +
      '(the first-byte limit, "models.timeouts.firstByteSeconds" in kestrune.json); it may be overloaded or unreachable: try again later or choose another model', 504);
  }
  return new ChatError(`the answer from "${providerName}" stopped: nothing arrived for ${secondsText(limits.idleSeconds)} ` +
    '(the idle limit, "models.timeouts.idleSeconds" in kestrune.json)', 504);
}
