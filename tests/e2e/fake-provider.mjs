// A fake live provider speaking the Deepgram dialect on 127.0.0.1, for the end-to-end tests: it records
// the connections' requests and frames, and sends text frames when told. `refuseWith` answers every
// upgrade with that HTTP status instead (401: a key the provider does not accept), until `refuse(null)`.
// Each connection keeps, per binary frame, the loudest sample of the first channel (16-bit little-endian
// interleaved stereo), so that a test can tell silence from sound, and `log`, what it received in order
// ({ kind: "audio", bytes } or { kind: "text", text }). A file posted to ".../listen" (a pre-recorded
// request) is answered with Deepgram's batch JSON of `batchWords` (each on channel 0, the first at its
// `start` seconds, 0.5 unless given), or as `batchAnswer(kind)` says: "unreadable" (a document cut off
// in a string), "huge" (200 MiB of a transcript's words, written as fast as the client reads; the bytes
// that went out before it closed are counted in `batchSent()`), until `batchAnswer("words")`.
//
// `listenFor(words)` makes it a small recogniser of a sentence spoken with pauses between its words:
// each connection cuts the first channel it received into voiced bursts (`voicedBursts`), and a burst
// followed by silence is the next word of the sentence. At the end-of-audio request it answers with the
// words heard so far: a final "Results" from the finalize on the standard socket (two channels
// interleaved), an "EndOfTurn" and a normal close on a turn-based ("/v2/listen") socket (one channel).
// A word whose audio came after that request, or was cut off, is not in the answer.

import { createHash } from "node:crypto";
import { createServer } from "node:http";

export async function startFakeProvider({ refuseWith: refusal = null } = {}) {
  let refuseWith = refusal;
  let sentence = null; // the words listenFor expects
  const connections = [];
  const refusals = [];
  const batchRequests = [];
  const batch = { words: ["Transcribed", "later."], start: 0.5, answer: "words", sent: 0 };
  const server = createServer((request, response) => {
    if (request.method !== "POST" || !new URL(request.url, "http://x").pathname.endsWith("/listen")) {
      response.writeHead(404).end();
      return;
    }
    let bytes = 0;
    request.on("data", (chunk) => (bytes += chunk.length));
    request.on("end", () => {
      batchRequests.push({ url: request.url, headers: request.headers, bytes });
      if (batch.answer === "unreadable") {
        response.writeHead(200, { "Content-Type": "application/json" }).end('{"metadata":{"request_id":"r"},"results":{"channels":[{"alternatives":[{"transcript":"Transcr');
        return;
      }
      if (batch.answer === "huge") {
        sendHuge(response);
        return;
      }
      const words = batch.words.map((word, i) => ({ word, punctuated_word: word, start: batch.start + i * 0.4, end: batch.start + 0.3 + i * 0.4, confidence: 0.9, speaker: 0 }));
      const results = { channels: [{ alternatives: [{ transcript: batch.words.join(" "), confidence: 0.9, words }] }] };
      response.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify({ metadata: { request_id: "r" }, results }));
    });
  });
  // 200 MiB of words in one JSON document, each write waiting until the client has taken the last.
  const sendHuge = (response) => {
    const word = '{"word":"again","punctuated_word":"again","start":1,"end":1.2,"confidence":0.9,"speaker":0},';
    const piece = Buffer.from(word.repeat(Math.ceil((1 << 20) / word.length)));
    const total = 200 * (1 << 20);
    batch.sent = 0;
    response.writeHead(200, { "Content-Type": "application/json" });
    response.on("error", () => {});
    let closed = false;
    response.on("close", () => (closed = true));
    response.write('{"metadata":{"request_id":"r"},"results":{"channels":[{"alternatives":[{"transcript":"","confidence":0.9,"words":[');
    const more = () => {
      while (!closed && batch.sent < total) {
        batch.sent += piece.length;
        if (!response.write(piece)) return void response.once("drain", more);
      }
      if (!closed) response.end('{"word":"end","start":2,"end":2.1,"confidence":0.9}]}]}]}}');
    };
    more();
  };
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
    const turnBased = request.url.startsWith("/v2/listen");
    const channels = turnBased ? 1 : Number(new URL(request.url, "http://fake").searchParams.get("channels") ?? 1);
    const connection = {
      request, socket, binaryBytes: 0, firstChannelPeaks: [], texts: [], log: [], buffer: Buffer.alloc(0),
      turnBased, channels, firstChannel: [], answered: null,
    };
    connections.push(connection);
    socket.on("error", () => {});
    socket.on("data", (chunk) => {
      connection.buffer = Buffer.concat([connection.buffer, chunk]);
      for (;;) {
        const read = readFrame(connection.buffer);
        if (!read) break;
        connection.buffer = connection.buffer.subarray(read.size);
        // A message may come in fragments: continuation frames (opcode 0) up to the one marked final.
        if (read.opcode === 0 || (!read.fin && read.opcode < 8)) {
          if (read.opcode !== 0) connection.fragments = { opcode: read.opcode, parts: [] };
          connection.fragments?.parts.push(read.payload);
          if (!read.fin) continue;
        }
        const frame = read.opcode === 0 && connection.fragments
          ? { opcode: connection.fragments.opcode, payload: Buffer.concat(connection.fragments.parts) }
          : read;
        if (read.opcode === 0) connection.fragments = null;
        if (frame.opcode === 2) {
          connection.binaryBytes += frame.payload.length;
          connection.log.push({ kind: "audio", bytes: frame.payload.length });
          let peak = 0;
          for (let at = 0; at + 1 < frame.payload.length; at += 4) peak = Math.max(peak, Math.abs(frame.payload.readInt16LE(at)));
          connection.firstChannelPeaks.push(peak);
          if (sentence) {
            for (let at = 0; at + 1 < frame.payload.length; at += 2 * channels) connection.firstChannel.push(frame.payload.readInt16LE(at));
          }
        }
        if (frame.opcode === 1) {
          const text = frame.payload.toString("utf8");
          connection.texts.push(text);
          connection.log.push({ kind: "text", text });
          if (sentence && !connection.answered && /"type":"(Finalize|CloseStream)"/.test(text)) answerEndOfAudio(connection);
        }
        if (frame.opcode === 8) socket.end();
      }
    });
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  const sendText = (connection, text) => {
    const payload = Buffer.from(text, "utf8");
    const header = payload.length < 126
      ? Buffer.from([0x81, payload.length])
      : Buffer.from([0x81, 126, payload.length >> 8, payload.length & 0xff]); // answers stay below 64 KiB
    connection.socket.write(Buffer.concat([header, payload]));
  };
  // The words heard on `connection` so far, each with its burst's times in seconds.
  const heardWords = (connection) =>
    voicedBursts(connection.firstChannel, 16000).filter((burst) => burst.complete).slice(0, sentence.length)
      .map((burst, i) => ({ word: sentence[i], start: burst.start, end: burst.end }));
  const answerEndOfAudio = (connection) => {
    const heard = heardWords(connection);
    connection.answered = heard.map((w) => w.word);
    const words = heard.map(({ word, start, end }) => ({ word, start, end, confidence: 0.9 }));
    const transcript = connection.answered.join(" ");
    if (connection.turnBased) {
      sendText(connection, JSON.stringify({
        type: "TurnInfo", event: "EndOfTurn", transcript, words,
        audio_window_start: words[0]?.start ?? 0, audio_window_end: words.at(-1)?.end ?? 0,
      }));
      connection.socket.write(Buffer.from([0x88, 0x02, 0x03, 0xe8])); // close 1000
      return;
    }
    sendText(connection, JSON.stringify({
      type: "Results", start: words[0]?.start ?? 0, duration: (words.at(-1)?.end ?? 0) - (words[0]?.start ?? 0),
      is_final: true, speech_final: true, from_finalize: true,
      channel: { alternatives: [{ transcript, confidence: 0.9, words }] },
      metadata: { request_id: "r", model_info: { name: "n", version: "v", arch: "a" }, model_uuid: "u" },
      channel_index: [0, connection.channels],
    }));
  };
  const listenFor = (words) => (sentence = words);
  const close = async () => {
    for (const connection of connections) connection.socket.destroy();
    server.closeAllConnections(); // a huge answer the client left
    await new Promise((done) => server.close(done));
  };
  const refuse = (status) => (refuseWith = status);
  const batchWords = (words, start = 0.5) => Object.assign(batch, { words, start });
  const batchAnswer = (answer) => (batch.answer = answer);
  const batchSent = () => batch.sent;
  return {
    port: server.address().port, baseUrl: `http://127.0.0.1:${server.address().port}`, connections, refusals, sendText, refuse, listenFor, close,
    batchRequests, batchWords, batchAnswer, batchSent,
  };
}

/**
 * The voiced stretches of 16-bit `samples` at `rate`: 10 ms windows whose loudest sample passes 1/20 of
 * full scale, joined over gaps shorter than 150 ms, kept from 40 ms on; `complete` once 80 ms of
 * quiet follow (a stretch the audio ends in may have been cut off). Times in seconds.
 */
export function voicedBursts(samples, rate) {
  const window = Math.round(rate / 100);
  const loud = [];
  for (let at = 0; at + window <= samples.length; at += window) {
    let peak = 0;
    for (let i = at; i < at + window; ++i) peak = Math.max(peak, Math.abs(samples[i]));
    loud.push(peak > 1638);
  }
  const bursts = [];
  let first = -1;
  let last = -1;
  const close = () => {
    if (first >= 0 && last - first + 1 >= 4) {
      bursts.push({ start: first / 100, end: (last + 1) / 100, complete: loud.length - 1 - last >= 8 });
    }
  };
  loud.forEach((isLoud, i) => {
    if (!isLoud) return;
    if (first >= 0 && i - last - 1 >= 15) {
      close();
      first = i;
    }
    if (first < 0) first = i;
    last = i;
  });
  close();
  return bursts;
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
  return { opcode: buffer[0] & 0x0f, fin: (buffer[0] & 0x80) !== 0, payload, size: offset + length };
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
