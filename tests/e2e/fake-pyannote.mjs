// A fake of pyannote's media and diarization job API on 127.0.0.1 for the end-to-end tests:
// POST /v1/media/input takes a media key and answers a presigned upload location on the fake itself;
// PUT there takes the recording (refused with 403 when it carries an Authorization header); POST
// /v1/diarize takes the job (refused with 400 for a media key whose file was not put) and answers it
// created; GET /v1/jobs/<id> answers "running" once, then the succeeded job: one turn and one word
// segment per entry of `words` ([text, speaker label] pairs), or, for the key "failing-key", the
// failed job with its error.
//
//   const fake = await startFakePyannote([["Hello", "SPEAKER_00"], ["there", "SPEAKER_01"]]);
//   fake.baseUrl    // "http://127.0.0.1:<port>"
//   fake.requests   // { method, url, headers, bytes, json } of every request

import { startRecordingServer } from "./fake-rest.mjs";

export async function startFakePyannote(words) {
  const locations = new Map(); // upload path -> media key
  const uploaded = new Set(); // media keys whose file was put
  const jobs = new Map();
  return startRecordingServer((request, record, body, { json, response }, port) => {
    const parsed = () => {
      try {
        record.json = JSON.parse(body.toString("utf8"));
        return true;
      } catch {
        return false;
      }
    };
    if (request.method === "POST" && request.url === "/v1/media/input") {
      if (!parsed() || !String(record.json.url).startsWith("media://")) return json(400, { message: "bad media key" });
      const path = `/bucket/${locations.size + 1}?signature=s%2F1`;
      locations.set(path, record.json.url);
      return json(200, { url: `http://127.0.0.1:${port}${path}` });
    }
    if (request.method === "PUT" && locations.has(request.url)) {
      if (request.headers.authorization !== undefined) return json(403, { message: "presigned: no credential" });
      uploaded.add(locations.get(request.url));
      return response.writeHead(200).end();
    }
    if (request.method === "POST" && request.url === "/v1/diarize") {
      if (!parsed() || !uploaded.has(record.json.url)) return json(400, { message: "media not uploaded" });
      const jobId = `job-${jobs.size + 1}`;
      jobs.set(jobId, { count: 0, key: request.headers.authorization });
      return json(200, { jobId, status: "created" });
    }
    const poll = request.method === "GET" && /^\/v1\/jobs\/([^/?]+)$/.exec(request.url);
    const jobId = poll && decodeURIComponent(poll[1]);
    const job = poll && jobs.get(jobId);
    if (!job) return json(404, { message: "no such job" });
    job.count += 1;
    if (job.count === 1) return json(200, { jobId, status: "running" });
    if (job.key === "Bearer failing-key") return json(200, { jobId, status: "failed", output: { error: "Audio too short" } });
    const segments = words.map(([text, speaker], i) => ({ speaker, start: 0.2 + i * 0.4, end: 0.5 + i * 0.4, text }));
    json(200, {
      jobId,
      status: "succeeded",
      output: {
        diarization: segments.map(({ speaker, start, end }) => ({ speaker, start, end })),
        turnLevelTranscription: segments,
        wordLevelTranscription: segments,
      },
    });
  });
}
