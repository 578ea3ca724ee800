// A fake of an OpenAI-compatible file transcription endpoint (Groq's) on 127.0.0.1 for the
// end-to-end tests: POST /openai/v1/audio/transcriptions takes the multipart upload and answers with
// one verbose JSON transcript once the upload is in. The key decides the answer: "busy-key" gets one
// 429 whose body names a retry delay of 0.2 s and then the transcript, "broken-key" always gets 500,
// any other key the transcript.
//
//   const fake = await startFakeDirectTranscription();
//   fake.baseUrl    // "http://127.0.0.1:<port>/openai/v1"
//   fake.requests   // { url, headers, bytes, at } of every request (at: Date.now())

import { createServer } from "node:http";

export const directTranscript = {
  text: "Hello from the direct batch test.",
  words: [
    { word: "Hello", start: 0.1, end: 0.45 },
    { word: "from", start: 0.5, end: 0.7 },
    { word: "the", start: 0.72, end: 0.8 },
    { word: "direct", start: 0.85, end: 1.2 },
    { word: "batch", start: 1.25, end: 1.55 },
    { word: "test.", start: 1.6, end: 1.95 },
  ],
};

export async function startFakeDirectTranscription() {
  const requests = [];
  const refusedOnce = new Set();
  const server = createServer((request, response) => {
    let bytes = 0;
    request.on("data", (chunk) => (bytes += chunk.length));
    request.on("end", () => {
      requests.push({ url: request.url, headers: request.headers, bytes, at: Date.now() });
      const key = (request.headers.authorization ?? "").replace(/^Bearer /, "");
      if (request.method !== "POST" || !request.url.startsWith("/openai/v1/audio/transcriptions")) {
        response.writeHead(404).end();
        return;
      }
      const json = (status, body) => {
        response.writeHead(status, { "Content-Type": "application/json" });
        response.end(JSON.stringify(body));
      };
      if (key === "broken-key") return json(500, { error: { message: "internal error" } });
      if (key === "busy-key" && !refusedOnce.has(key)) {
        refusedOnce.add(key);
        return json(429, { error: { code: 429, message: "slow down", details: [{ retryDelay: "0.2s" }] } });
      }
      json(200, { task: "transcribe", language: "english", duration: 2, ...directTranscript });
    });
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  const port = server.address().port;
  return {
    baseUrl: `http://127.0.0.1:${port}/openai/v1`,
    requests,
    stop: () => new Promise((done) => server.close(done)),
  };
}
