// A fake of AssemblyAI's file transcription on 127.0.0.1 for the end-to-end tests: POST /v2/upload
// takes the recording and answers its upload URL; POST /v2/transcript takes the job (refused with 400
// for an audio URL it did not hand out) and answers it queued; GET /v2/transcript/<id> answers
// "processing" once, then the finished job: the words of `words` ([text, speaker] pairs), or, for the
// key "silent-key", the job's error.
//
//   const fake = await startFakeAssemblyAI([["Hello", "A"], ["there", "B"]]);
//   fake.baseUrl    // "http://127.0.0.1:<port>"
//   fake.requests   // { method, url, headers, bytes, json } of every request

import { startRecordingServer } from "./fake-rest.mjs";

export async function startFakeAssemblyAI(words) {
  const uploads = new Set();
  const polls = new Map();
  const fake = await startRecordingServer((request, record, body, { json }, port) => {
    if (request.method === "POST" && request.url === "/v2/upload") {
      const url = `http://127.0.0.1:${port}/files/${uploads.size + 1}`;
      uploads.add(url);
      return json(200, { upload_url: url });
    }
    if (request.method === "POST" && request.url === "/v2/transcript") {
      try {
        record.json = JSON.parse(body.toString("utf8"));
      } catch {
        return json(400, { error: "not JSON" });
      }
      if (!uploads.has(record.json.audio_url)) return json(400, { error: "audio_url was not uploaded" });
      const id = `job-${polls.size + 1}`;
      polls.set(id, { count: 0, key: request.headers.authorization });
      return json(200, { id, status: "queued" });
    }
    const poll = request.method === "GET" && /^\/v2\/transcript\/([^/?]+)$/.exec(request.url);
    const job = poll && polls.get(decodeURIComponent(poll[1]));
    if (!job) return json(404, { error: "no such job" });
    job.count += 1;
    const id = decodeURIComponent(poll[1]);
    if (job.count === 1) return json(200, { id, status: "processing" });
    if (job.key === "silent-key") return json(200, { id, status: "error", error: "Audio file is silent" });
    const timed = words.map(([text, speaker], i) => ({ text, start: 200 + i * 400, end: 500 + i * 400, confidence: 0.9, speaker }));
    json(200, { id, status: "completed", text: words.map(([text]) => text).join(" "), words: timed, confidence: 0.9, audio_duration: 3 });
  });
  return fake;
}
