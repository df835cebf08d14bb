// The Demo model provider: an OpenAI-compatible chat endpoint that needs no
// API key and answers by echoing, so a user without any key can go through
// the whole flow (choose, deploy, chat). It accepts whatever key it is sent
// and never writes it anywhere.
//
//   GET  <prefix>/models             the models it offers
//   POST <prefix>/chat/completions   a chat answer, streamed as Server-Sent
//                                    Events when "stream" is true

import crypto from 'node:crypto';

import { methodNotAllowed, notFound, readBody, sendJson } from './http_util.js';
import { noteRequest, pathOf } from './request_log.js';

export const kDemoModels = ['demo-echo'];
const kMaxBody = 1024 * 1024;
const kWordDelayMs = 15;

// The text of a message's content: a string or a list of parts.
function textOf(content) {
  if (typeof content === 'string') return content;
  if (Array.isArray(content)) {
    return content.map((part) => (part && typeof part.text === 'string' ? part.text : '')).join('');
  }
  return '';
}

// The answer to a conversation: the last user message echoed, and the
// first line of the instructions the agent runs with, so the user can see
// which agent answered.
export function demoAnswer(model, messages) {
  const list = Array.isArray(messages) ? messages : [];
  const lastUser = [...list].reverse().find((m) => m && m.role === 'user');
  const said = lastUser ? textOf(lastUser.content).trim() : '';
  const system = list.filter((m) => m && (m.role === 'system' || m.role === 'developer'))
    .map((m) => textOf(m.content)).join('\n');
  // The instructions' first line, usually a Markdown heading with the agent's name.
  const firstLine = system.split(/\r?\n/).map((l) => l.replace(/^#+\s*/, '').trim())
    .find((l) => l !== '');
  let text = said === '' ? `Hello from ${model}, the demo model.` : `${model} heard you say: ${said}`;
  if (firstLine) text += `\n\nAgent: ${firstLine.slice(0, 200)}`;
  text += '\n\nThis demo model only echoes. Choose another provider and enter its API key ' +
    'for real answers.';
  return text;
}

function error(res, status, message, type, code) {
  noteRequest(res, code || type);
  sendJson(res, status, { error: { message, type, param: null, code: code || null } });
}

function usage(messages, answer) {
  const words = (text) => (text.match(/\S+/g) || []).length;
  const prompt = (Array.isArray(messages) ? messages : []).reduce((n, m) => n + words(textOf(m && m.content)), 0);
  const completion = words(answer);
  return { prompt_tokens: prompt, completion_tokens: completion, total_tokens: prompt + completion };
}

function stream(req, res, { id, created, model, answer, includeUsage, messages }) {
  res.writeHead(200, {
    'Content-Type': 'text/event-stream; charset=utf-8',
    'Cache-Control': 'no-cache',
    Connection: 'keep-alive',
  });
  const chunk = (delta, finish, extra = {}) => `data: ${JSON.stringify({
    id, object: 'chat.completion.chunk', created, model,
    choices: [{ index: 0, delta, finish_reason: finish }], ...extra,
  })}\n\n`;
  const pieces = answer.match(/\s*\S+/g) || [];
  res.write(chunk({ role: 'assistant', content: '' }, null));
  let i = 0;
  let closed = false;
  res.on('close', () => { closed = true; });
  const next = () => {
    if (closed) return;
    if (i < pieces.length) {
      res.write(chunk({ content: pieces[i++] }, null));
      setTimeout(next, kWordDelayMs);
      return;
    }
    res.write(chunk({}, 'stop'));
    if (includeUsage) {
      res.write(`data: ${JSON.stringify({ id, object: 'chat.completion.chunk', created, model,
        choices: [], usage: usage(messages, answer) })}\n\n`);
    }
    res.end('data: [DONE]\n\n');
  };
  next();
}

export function createDemoProvider(prefix = '/demo/v1') {
  return async (req, res) => {
    const below = pathOf(req.url).slice(prefix.length);
    if (below === '/models') {
      if (req.method !== 'GET') {
        methodNotAllowed(res, 'GET');
        return;
      }
      sendJson(res, 200, {
        object: 'list',
        data: kDemoModels.map((id) => ({ id, object: 'model', created: 0, owned_by: 'demo' })),
      });
      return;
    }
    if (below !== '/chat/completions') {
      notFound(res);
      return;
    }
    if (req.method !== 'POST') {
      methodNotAllowed(res, 'POST');
      return;
    }
    let read;
    try {
      read = await readBody(req, { limit: kMaxBody });
    } catch {
      return;  // the client went away; nobody is left to answer
    }
    if (read.status) {
      res.setHeader('Connection', 'close');
      error(res, 413, 'The request body is too large.', 'invalid_request_error');
      return;
    }
    let request;
    try {
      request = JSON.parse(read.body.toString('utf8'));
    } catch {
      error(res, 400, 'The request body is not valid JSON.', 'invalid_request_error');
      return;
    }
    const model = request && typeof request.model === 'string' ? request.model : '';
    if (!kDemoModels.includes(model)) {
      error(res, 404, `The model \`${model}\` does not exist.`, 'invalid_request_error',
        'model_not_found');
      return;
    }
    const answer = demoAnswer(model, request.messages);
    const id = `chatcmpl-demo-${crypto.randomBytes(6).toString('hex')}`;
    const created = Math.floor(Date.now() / 1000);
    noteRequest(res, model);
    if (request.stream === true) {
      stream(req, res, {
        id, created, model, answer, messages: request.messages,
        includeUsage: Boolean(request.stream_options && request.stream_options.include_usage),
      });
      return;
    }
    sendJson(res, 200, {
      id,
      object: 'chat.completion',
      created,
      model,
      choices: [{ index: 0, message: { role: 'assistant', content: answer }, finish_reason: 'stop' }],
      usage: usage(request.messages, answer),
    });
  };
}
