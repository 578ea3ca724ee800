// What the fakes of providers' REST APIs share: an HTTP server on 127.0.0.1 that records every request
// ({ method, url, headers, bytes, json }: json stays null until the handler reads the body as JSON)
// and hands each one, with its whole body, to `handle(request, record, body, reply)`; `reply.json`
// answers a JSON value, `reply.response` is the raw response.
//
//   const fake = await startRecordingServer((request, record, body, reply, port) => reply.json(200, {}));
//   fake.baseUrl    // "http://127.0.0.1:<port>"
//   fake.port
//   fake.requests
//   await fake.stop();

import { createServer } from "node:http";

export async function startRecordingServer(handle) {
  const requests = [];
  let port = 0;
  const server = createServer((request, response) => {
    const chunks = [];
    request.on("data", (chunk) => chunks.push(chunk));
    request.on("end", () => {
      const body = Buffer.concat(chunks);
      const record = { method: request.method, url: request.url, headers: request.headers, bytes: body.length, json: null };
      requests.push(record);
      const reply = {
        response,
        json: (status, value) => {
          response.writeHead(status, { "Content-Type": "application/json" });
          response.end(JSON.stringify(value));
        },
      };
      handle(request, record, body, reply, port);
    });
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  port = server.address().port;
  return { baseUrl: `http://127.0.0.1:${port}`, port, requests, stop: () => new Promise((done) => server.close(done)) };
}
