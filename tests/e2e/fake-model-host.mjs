// A fake model download host on 127.0.0.1 for the end-to-end tests: it serves each catalogue model as
// zeros of the model's exact size whose last four bytes make the CRC-32 the catalogue's, answering HEAD
// and byte ranges as the real host does, made on demand (nothing of that size is held in memory).
// `corrupt` (a set the test may change at any time) names paths served with one byte flipped; `stall`
// names paths whose transfers stop after their first bytes and stay open; `endless` names paths whose
// HEAD announces no length and whose GET sends zeros until the client goes away (`sentBytes` counts
// what such a body sent).

import { createServer } from "node:http";
import { crc32 } from "node:zlib";

export const CATALOGUE = {
  CorvaneLLM: { path: "/v0/corvane/dalm-llm-sm/model_q4_k_m.gguf", size: 1107409056, crc: 0xf0a516e8 },
  Gemma3_4bQ4: { path: "/v0/unsloth/gemma-3-4b-it-GGUF/gemma-3-4b-it-Q4_K_M.gguf", size: 2489894016, crc: 0xa48eed53 },
  Llama3p2_3bQ4: {
    path: "/v0/lmstudio-community/Llama-3.2-3B-Instruct-GGUF/main/Llama-3.2-3B-Instruct-Q4_K_M.gguf",
    size: 2019377440,
    crc: 0xa8c25542,
  },
};

const TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? (c >>> 1) ^ 0xedb88320 : c >>> 1;
  return c >>> 0;
});

// Four bytes that take the CRC-32 from `prefix` to `target` (the CRC run backwards over them).
function forge(prefix, target) {
  let t = ~target >>> 0;
  for (let k = 0; k < 4; k++) {
    const j = TABLE.findIndex((entry) => entry >>> 24 === t >>> 24);
    t = (((t ^ TABLE[j]) << 8) | j) >>> 0;
  }
  const x = (t ^ ~prefix) >>> 0;
  return Buffer.from([x & 0xff, (x >>> 8) & 0xff, (x >>> 16) & 0xff, x >>> 24]);
}

function tailOf({ size, crc }) {
  const zeros = Buffer.alloc(64 << 20);
  let value = 0;
  for (let done = 0; done < size - 4; ) {
    const n = Math.min(zeros.length, size - 4 - done);
    value = crc32(zeros.subarray(0, n), value);
    done += n;
  }
  return forge(value, crc);
}

// Zeros as fast as the client takes them, until it closes the connection.
function sendEndlessly(response, counted) {
  const piece = Buffer.alloc(1 << 20);
  const more = () => {
    while (!response.destroyed) {
      counted.bytes += piece.length;
      if (!response.write(piece)) break;
    }
  };
  response.on("drain", more);
  more();
}

export async function startFakeModelHost({ corrupt = new Set(), stall = new Set(), endless = new Set() } = {}) {
  const files = new Map(Object.values(CATALOGUE).map((entry) => [entry.path, { ...entry, tail: null }]));
  const requests = [];
  const open = new Set();
  const endlessSent = { bytes: 0 };
  const server = createServer((request, response) => {
    requests.push({ method: request.method, url: request.url, range: request.headers.range ?? null });
    const file = files.get(request.url);
    if (!file) return response.writeHead(404).end();
    if (endless.has(request.url)) {
      if (request.method === "HEAD") return response.writeHead(200, { "Content-Type": "application/octet-stream" }).end();
      open.add(response);
      response.writeHead(200, { "Content-Type": "application/octet-stream" });
      return sendEndlessly(response, endlessSent);
    }
    if (request.method === "HEAD") {
      return response.writeHead(200, { "Content-Length": file.size, "Accept-Ranges": "bytes" }).end();
    }
    const match = /^bytes=(\d+)-(\d*)$/.exec(request.headers.range ?? "");
    const first = match ? Number(match[1]) : 0;
    const last = match && match[2] ? Math.min(Number(match[2]), file.size - 1) : file.size - 1;
    if (first >= file.size) return response.writeHead(416).end();
    file.tail ??= tailOf(file);
    response.writeHead(match ? 206 : 200, {
      "Content-Length": last - first + 1,
      "Accept-Ranges": "bytes",
      ...(match ? { "Content-Range": `bytes ${first}-${last}/${file.size}` } : {}),
    });
    if (stall.has(request.url)) {
      open.add(response);
      return response.write(Buffer.alloc(Math.min(4096, last - first + 1)));
    }
    const body = Buffer.alloc(last - first + 1);
    for (let i = 0; i < 4; i++) {
      const at = file.size - 4 + i;
      if (at >= first && at <= last) body[at - first] = file.tail[i];
    }
    if (corrupt.has(request.url) && first === 0) body[0] ^= 1;
    response.end(body);
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  return {
    baseUrl: `http://127.0.0.1:${server.address().port}`,
    requests,
    corrupt,
    stall,
    endless,
    sentBytes: () => endlessSent.bytes,
    close: async () => {
      for (const response of open) response.destroy();
      server.closeAllConnections();
      await new Promise((done) => server.close(done));
    },
  };
}
