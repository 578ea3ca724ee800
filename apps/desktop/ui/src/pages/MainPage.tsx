import { useEffect, useState } from "react";
import { BridgeConnectionError, invoke } from "../bridge";

// An app command every build answers at once. Any answer from the back end, a refusal included,
// shows that the page reaches it; only a connection error does not.
const PROBE_COMMAND = "is_app_store_build";

type BackEndStatus =
  | { state: "connecting" }
  | { state: "connected"; answer: string }
  | { state: "failed"; error: string };

function describe(status: BackEndStatus): string {
  switch (status.state) {
    case "connecting":
      return "Connecting to the back end…";
    case "connected":
      return `Connected to the back end (${PROBE_COMMAND}: ${status.answer})`;
    case "failed":
      return `Cannot reach the back end: ${status.error}`;
  }
}

export function MainPage() {
  const [status, setStatus] = useState<BackEndStatus>({ state: "connecting" });
  useEffect(() => {
    let current = true;
    invoke(PROBE_COMMAND).then(
      (answer) => current && setStatus({ state: "connected", answer: JSON.stringify(answer) }),
      (error: unknown) => {
        if (!current) return;
        if (error instanceof BridgeConnectionError) setStatus({ state: "failed", error: error.message });
        else setStatus({ state: "connected", answer: `refused with ${JSON.stringify(error)}` });
      },
    );
    return () => {
      current = false;
    };
  }, []);
  return (
    <main className="page">
      <h1>Brevanto</h1>
      <p className="status" data-state={status.state}>
        {describe(status)}
      </p>
    </main>
  );
}
