// The instruction view: the small guide the main window shows while the user finishes a step in the
// browser. It opens the page (http and https only, through open_url), says what to do and offers
// "Cancel".

import { useEffect, useState } from "react";
import { opener2Commands } from "../bindings";
import { cancelConnect } from "../connections/connect-flow";
import { cancelSignIn } from "./sign-in-flow";

const TEXTS = {
  "sign-in": { title: "Sign in in your browser", body: "Finish signing in on the page that opened in your browser. This window comes back by itself when you are done." },
  integration: { title: "Connect in your browser", body: "Finish the connection on the page that opened in your browser. This window comes back by itself when you are done." },
} as const;

const opened = new Set<string>();

function webUrl(url: string): string | null {
  try {
    const parsed = new URL(url);
    return parsed.protocol === "http:" || parsed.protocol === "https:" ? parsed.toString() : null;
  } catch {
    return null;
  }
}

export function InstructionPage({ type, url }: { type: string; url: string }) {
  const texts = type === "integration" ? TEXTS.integration : TEXTS["sign-in"];
  const page = webUrl(url);
  const [problem, setProblem] = useState<string | null>(page === null ? "This page cannot be opened: its address is not a web address." : null);
  const open = async (target: string) => {
    const result = await opener2Commands.openUrl(target, null).catch(() => ({ status: "error" as const, error: "" }));
    setProblem(result.status === "ok" ? null : "Your browser could not be opened. Open it, then choose “Open the page again”.");
  };
  useEffect(() => {
    if (page === null || opened.has(page)) return;
    opened.add(page);
    void open(page);
  }, [page]);
  return (
    <main className="instruction-view">
      <h1>{texts.title}</h1>
      <p>{texts.body}</p>
      {problem !== null && (
        <p className="notice error-text" role="alert">
          {problem}
        </p>
      )}
      <div className="instruction-actions">
        {page !== null && (
          <button type="button" className="button primary" onClick={() => void open(page)}>
            Open the page again
          </button>
        )}
        <button type="button" className="button subtle" onClick={() => void (type === "integration" ? cancelConnect() : cancelSignIn())}>
          Cancel
        </button>
      </div>
    </main>
  );
}
