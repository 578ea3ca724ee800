// A fake live provider speaking the Deepgram dialect on 127.0.0.1, for the end-to-end tests: it records
// the connections' requests and frames, and sends text frames when told. `refuseWith` answers every
// upgrade with that HTTP status instead (401: a key the provider does not accept), until `refuse(null)`.
// Each connection keeps, per binary frame, the loudest sample of the first channel (16-bit little-endian
// interleaved stereo), so that a test can tell silence from sound. A file posted to ".../listen" (a
// pre-recorded request) is answered with Deepgram's batch JSON of `batchWords` (each on channel 0).

import { createHash } from "node:crypto";
import { createServer } from "node:http";

export async function startFakeProvider({ refuseWith: refusal = null } = {}) {
  let refuseWith = refusal;
  const connections = [];
  const refusals = [];
  const batchRequests = [];
  const batch = { words: ["Transcribed", "later."] };
  const server = createServer((request, response) => {
    if (request.method !== "POST" || !new URL(request.url, "http://x").pathname.endsWith("/listen")) {
      response.writeHead(404).end();
      return;
    }
    let bytes = 0;
    request.on("data", (chunk) => (bytes += chunk.length));
    request.on("end", () => {
      batchRequests.push({ url: request.url, headers: request.headers, bytes });
      const words = batch.words.map((word, i) => ({ word, punctuated_word: word, start: 0.5 + i * 0.4, end: 0.8 + i * 0.4, confidence: 0.9, speaker: 0 }));
      const results = { channels: [{ alternatives: [{ transcript: batch.words.join(" "), confidence: 0.9, words }] }] };
      response.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify({ metadata: { request_id: "r" }, results }));
    });
  });
  server.on("upgrade", (request, socket) => {
    if (refuseWith !== null) {
      refusals.push(request);
      socket.on("error", () => {});
      socket.end(`HTTP/1.1 ${refuseWith} Refused\r\nContent-Length: 0\r\nConnection: close\r\n\r\n`);
      return;
    }
    const accept = createHash("sha1").update(`${request.headers["sec-websocket-key"]}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`)
      .digest("base64");
    socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
    const connection = { request, socket, binaryBytes: 0, firstChannelPeaks: [], texts: [], buffer: Buffer.alloc(0) };
    connections.push(connection);
    socket.on("error", () => {});
    socket.on("data", (chunk) => {
      connection.buffer = Buffer.concat([connection.buffer, chunk]);
      for (;;) {
        const frame = readFrame(connection.buffer);
        if (!frame) break;
        connection.buffer = connection.buffer.subarray(frame.size);
        if (frame.opcode === 2) {
          connection.binaryBytes += frame.payload.length;
          let peak = 0;
          for (let at = 0; at + 1 < frame.payload.length; at += 4) peak = Math.max(peak, Math.abs(frame.payload.readInt16LE(at)));
          connection.firstChannelPeaks.push(peak);
        }
        if (frame.opcode === 1) connection.texts.push(frame.payload.toString("utf8"));
        if (frame.opcode === 8) socket.end();
      }
    });
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  const sendText = (connection, text) => {
    const payload = Buffer.from(text, "utf8");
    const header = payload.length < 126
      ? Buffer.from([0x81, payload.length])
      : Buffer.from([0x81, 126, payload.length >> 8, payload.length & 0xff]);
    connection.socket.write(Buffer.concat([header, payload]));
  };
  const close = async () => {
    for (const connection of connections) connection.socket.destroy();
    await new Promise((done) => server.close(done));
  };
  const refuse = (status) => (refuseWith = status);
  const batchWords = (words) => (batch.words = words);
  return { port: server.address().port, baseUrl: `http://127.0.0.1:${server.address().port}`, connections, refusals, sendText, refuse, close, batchRequests, batchWords };
}

// One client frame (masked) from the front of `buffer`, or null while it is incomplete.
function readFrame(buffer) {
  if (buffer.length < 2) return null;
  let length = buffer[1] & 0x7f;
  let offset = 2;
  if (length === 126) {
    if (buffer.length < 4) return null;
    length = buffer.readUInt16BE(2);
    offset = 4;
  } else if (length === 127) {
    if (buffer.length < 10) return null;
    length = Number(buffer.readBigUInt64BE(2));
    offset = 10;
  }
  const masked = (buffer[1] & 0x80) !== 0;
  const mask = masked ? buffer.subarray(offset, offset + 4) : null;
  if (masked) offset += 4;
  if (buffer.length < offset + length) return null;
  const payload = Buffer.from(buffer.subarray(offset, offset + length));
  if (mask) for (let i = 0; i < payload.length; ++i) payload[i] ^= mask[i % 4];
  return { opcode: buffer[0] & 0x0f, payload, size: offset + length };
}

/** A final "Results" message of `words` on `channel`, the first starting at `start` seconds; `speakers`
 * gives each word the diarization's speaker index. */
export function results(words, channel, start, fromFinalize = false, speakers = null) {
  return JSON.stringify({
    type: "Results",
    start,
    duration: 0.5,
    is_final: true,
    speech_final: true,
    from_finalize: fromFinalize,
    channel: {
      alternatives: [{
        transcript: words.join(" "),
        confidence: 0.9,
        words: words.map((word, i) => ({ word, start: start + i * 0.25, end: start + i * 0.25 + 0.2, confidence: 0.9, ...(speakers ? { speaker: speakers[i] } : {}) })),
      }],
    },
    metadata: { request_id: "r", model_info: { name: "n", version: "v", arch: "a" }, model_uuid: "u" },
    channel_index: [channel, 2],
  });
}
