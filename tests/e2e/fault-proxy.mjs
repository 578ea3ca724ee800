// The line-driven fault proxy (tools/fault_proxy.cpp, named by FAULT_PROXY) in front of an upstream:
// `send(line)` resolves to the proxy's one-line answer, `requests()` to its record of requests.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const faultProxyTool = process.env.FAULT_PROXY ?? path.join(here, '../../build/tests/e2e/e2e_fault_proxy');

export async function startFaultProxy(upstream) {
  const child = spawn(faultProxyTool, [upstream], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout });
  const waiting = [];
  lines.on('line', (line) => waiting.shift()?.(line));
  const first = await new Promise((resolve) => waiting.push(resolve));
  const url = first.replace(/^listening on /, '');
  assert.match(url, /^http:\/\/127\.0\.0\.1:\d+$/);
  const send = (line) => new Promise((resolve) => { waiting.push(resolve); child.stdin.write(`${line}\n`); });
  return {
    url,
    send,
    requests: async () => {
      const answer = await send('requests');
      assert.match(answer, /^ok /);
      return JSON.parse(answer.slice(3));
    },
    stop: async () => { child.stdin.end(); await once(child, 'exit'); },
  };
}
