// A fake of the back end's HTTP fetch for tests: it records each request and answers it with the next
// of `statuses` (the last one again once they run out) and the body `pieces`, or refuses it.

import type { FetchRequest } from "../bindings";
import type { HttpApi } from "../llm/transport";

// In steps: a spread of a whole megabyte would overflow the stack.
function base64(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let binary = "";
  for (let i = 0; i < bytes.length; i += 8192) binary += String.fromCharCode(...bytes.subarray(i, i + 8192));
  return btoa(binary);
}

export function fakeHttp(statuses: number | number[], pieces: string[], refusal?: string): HttpApi & { requests: FetchRequest[]; cancelled: number } {
  const answers = Array.isArray(statuses) ? [...statuses] : [statuses];
  let queue: string[] = [];
  const fake = {
    requests: [] as FetchRequest[],
    cancelled: 0,
    fetch: async (request: FetchRequest) => {
      fake.requests.push(request);
      if (refusal) throw refusal;
      queue = [...pieces];
      const status = answers.length > 1 ? answers.shift()! : answers[0]!;
      return { rid: 3, status, statusText: "", headers: [], url: request.url };
    },
    fetchReadBody: async () => {
      const chunk = queue.shift();
      return chunk === undefined ? { chunk: "", done: true } : { chunk: base64(chunk), done: false };
    },
    fetchCancel: async () => {
      fake.cancelled++;
      return null;
    },
  };
  return fake;
}
