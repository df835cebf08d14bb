// The programs' health checks in the gateway's log: counted, not a line
// each, while everything else is logged as it comes.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { HealthTally } from '../src/health_tally.mjs';
import { gatewayWith } from './helpers.mjs';

test('answered health checks are counted and told once an hour; the rest is logged', () => {
  let now = 0;
  const tally = new HealthTally({ every: 60 * 60 * 1000, now: () => now });
  const cases = [
    // [minute, method, path, status, line expected]
    [0, 'HEAD', '/', 200, 'HEAD / 200'],
    [1, 'HEAD', '/', 200, null],
    [2, 'GET', '/health', 200, null],
    [3, 'HEAD', '/', 503, 'HEAD / 503'],
    [4, 'GET', '/', 200, 'GET / 200'],
    [5, 'HEAD', '/index.html', 200, 'HEAD /index.html 200'],
    [59, 'HEAD', '/health', 200, null],
    [60, 'HEAD', '/', 200, '4 health checks answered 200 in the last 60 min'],
    [61, 'HEAD', '/', 200, null],
  ];
  for (const [minute, method, path, status, expected] of cases) {
    now = minute * 60 * 1000;
    assert.equal(tally.record(method, path, status, `${method} ${path} ${status}`), expected,
      `${minute} min: ${method} ${path} ${status}`);
  }
});

test('a gateway asked every moment logs one line for its health checks and every other request', async (t) => {
  const { gateway } = await gatewayWith(t, 'openai/gpt-test');
  for (let i = 0; i < 20; i += 1) {
    const response = await fetch(gateway.url('/'), { method: 'HEAD' });
    assert.equal(response.status, 200);
  }
  await fetch(gateway.url('/health'));
  await fetch(gateway.url('/nowhere'), { method: 'HEAD' });
  // The last request's line is written when its answer closes.
  const deadline = Date.now() + 5000;
  while (!/HEAD \/nowhere/.test(gateway.output) && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  assert.equal(gateway.output.match(/HEAD \/ 200/g)?.length, 1, gateway.output);
  assert.doesNotMatch(gateway.output, /GET \/health/);
  assert.match(gateway.output, /HEAD \/nowhere 401/);
});
