// The developer bar: shown only where `show_devtool` answers true (the staging channel). It shows the
// build's commit, the process memory (every 5 s while the window is visible) and the device.

import { useEffect, useState } from "react";
import { appCommands, miscCommands, type DeviceInfo } from "../bindings";

export const MEMORY_POLL_MS = 5_000;

export function shortHash(hash: string): string {
  return /^[0-9a-f]{7,}$/i.test(hash) ? hash.slice(0, 7).toLowerCase() : "unknown";
}

export function memoryText(bytes: number): string {
  return `${(bytes / (1024 * 1024)).toFixed(1)} MiB`;
}

function useProcessMemory(): number | null {
  const [bytes, setBytes] = useState<number | null>(null);
  useEffect(() => {
    let timer: ReturnType<typeof setInterval> | undefined;
    const read = () => miscCommands.getProcessMemoryBytes().then(setBytes, () => setBytes(null));
    const follow = () => {
      clearInterval(timer);
      timer = undefined;
      if (document.visibilityState !== "visible") return;
      void read();
      timer = setInterval(() => void read(), MEMORY_POLL_MS);
    };
    follow();
    document.addEventListener("visibilitychange", follow);
    return () => {
      clearInterval(timer);
      document.removeEventListener("visibilitychange", follow);
    };
  }, []);
  return bytes;
}

function Bar() {
  const [hash, setHash] = useState<string | null>(null);
  const [device, setDevice] = useState<DeviceInfo | null>(null);
  const memory = useProcessMemory();
  useEffect(() => {
    miscCommands.getGitHash().then(setHash, () => setHash(""));
    miscCommands.getDeviceInfo(navigator.language || null).then(setDevice, () => setDevice(null));
  }, []);
  return (
    <aside className="developer-bar" aria-label="Developer information">
      <span>Build {hash === null ? "…" : shortHash(hash)}</span>
      <span>Memory {memory === null ? "…" : memoryText(memory)}</span>
      {device && (
        <span>
          {device.osVersion || device.platform} · {device.arch} · {(device.totalMemoryBytes / 1024 ** 3).toFixed(1)} GiB · v{device.appVersion}
        </span>
      )}
    </aside>
  );
}

export function DeveloperBar() {
  const [shown, setShown] = useState(false);
  useEffect(() => {
    appCommands.showDevtool().then(setShown, () => setShown(false));
  }, []);
  return shown ? <Bar /> : null;
}
