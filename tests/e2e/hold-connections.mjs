// Connections that hold a server's slots without ever finishing a request head, from a process of
// their own (as another program on the machine or the network would): `idle` ones send nothing,
// `trickling` ones send a request line and then a header line every 500 ms, and each one the server
// closes is opened again at once. They come from the given loopback addresses in turn.
//
//   const attack = holdConnections(port, { idle: 200, trickling: 150, from: ["127.0.0.1", "127.0.0.2"] });
//   await attack.closedByServer(); ... await attack.stop();

import { spawn } from "node:child_process";
import { connect } from "node:net";
import { fileURLToPath } from "node:url";

const self = fileURLToPath(import.meta.url);

/** Starts the holding process; closedByServer() tells how many connections the server has closed so far. */
export function holdConnections(port, { idle, trickling, from }) {
  const child = spawn(process.execPath, [self, String(port), String(idle), String(trickling), from.join(",")], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const exited = new Promise((resolve) => child.once("exit", resolve));
  let closed = 0;
  const waiters = [];
  let out = "";
  child.stdout.on("data", (chunk) => {
    out += chunk;
    let line;
    while ((line = out.indexOf("\n")) >= 0) {
      const found = out.slice(0, line).match(/^closed (\d+)$/);
      out = out.slice(line + 1);
      if (!found) continue;
      closed = Number(found[1]);
      for (const waiter of waiters.splice(0)) waiter(closed);
    }
  });
  return {
    /** The count of the next report (every 200 ms). */
    closedByServer: () => new Promise((resolve) => waiters.push(resolve)),
    stop: async () => {
      child.kill("SIGTERM");
      await exited;
      return closed;
    },
  };
}

function hold(port, idle, trickling, addresses) {
  let closed = 0;
  let next = 0;
  const start = (trickle) => {
    const localAddress = addresses[next++ % addresses.length];
    const socket = connect({ port, host: "127.0.0.1", localAddress });
    socket.on("error", () => {});
    socket.on("connect", () => {
      if (!trickle) return;
      socket.write("GET /sync/config HTTP/1.1\r\nHost: 127.0.0.1\r\n");
      const timer = setInterval(() => socket.write("X-Slow: 1\r\n"), 500);
      socket.on("close", () => clearInterval(timer));
    });
    socket.on("close", () => {
      closed += 1;
      setImmediate(() => start(trickle));
    });
  };
  for (let i = 0; i < idle; i += 1) start(false);
  for (let i = 0; i < trickling; i += 1) start(true);
  setInterval(() => process.stdout.write(`closed ${closed}\n`), 200);
}

if (process.argv[1] === self) {
  const [port, idle, trickling, addresses] = process.argv.slice(2);
  hold(Number(port), Number(idle), Number(trickling), addresses.split(","));
}
