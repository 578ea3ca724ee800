// The session's notes as tabs: the user's own ("Memo", as its exports head it) and each note the language model wrote,
// with "Generate notes" that shows the answer as it grows, rendered as the finished notes are, and can be
// cancelled (nothing is stored then), and the meeting application's chat kept while recording
// ("Meeting chat").

import { useRef, useState, type ReactNode } from "react";
import { exitFlush } from "../app-exit";
import { useLiveQuery, type Row } from "../data/db";
import { useSettings } from "../data/settings";
import { llmChoice } from "../llm/complete";
import { CancelledError, failureSentence } from "../llm/errors";
import { bridgeGenerateDeps, generateNotes } from "./generate";
import { MarkdownView } from "./MarkdownView";
import { useLinkOpening } from "./link-opening";
import { MEMO_HEADING } from "../exports/export-input";

interface GeneratedRow extends Row {
  id: string;
  kind: string;
  title: string;
  body: string;
}

const MINE = "mine";

type Run = { status: "idle" } | { status: "running"; answer: string; controller: AbortController };
type Notice = { kind: "ok" | "error"; text: string } | null;

export function NoteTabs({ sessionId, children }: { sessionId: string; children: ReactNode }) {
  const generated = useLiveQuery<GeneratedRow>(
    "SELECT id, kind, title, body FROM session_documents WHERE session_id = ? AND kind IN ('summary', 'template_output', 'meeting_chat') AND deleted_at IS NULL ORDER BY sort_order, created_at",
    [sessionId],
  );
  const [settings] = useSettings();
  const [active, setActive] = useState(MINE);
  const [run, setRun] = useState<Run>({ status: "idle" });
  const [notice, setNotice] = useState<Notice>(null);
  const key = useRef("");
  const links = useLinkOpening<HTMLDivElement>();
  const documents = generated.status === "ready" ? generated.rows : [];
  const shown = documents.find((d) => d.id === active);

  const generate = async () => {
    if (settings.status !== "ready") return;
    const document = settings.document;
    const choice = llmChoice(document);
    if ("missing" in choice) {
      setNotice({ kind: "error", text: choice.missing });
      return;
    }
    const controller = new AbortController();
    setNotice(null);
    setRun({ status: "running", answer: "", controller });
    key.current = "";
    try {
      await exitFlush.flush(); // the note as typed so far goes into the prompt
      const result = await generateNotes(
        {
          sessionId,
          document,
          signal: controller.signal,
          onKey: (k) => (key.current = k),
          onProgress: (answer) => setRun((current) => (current.status === "running" && current.controller === controller ? { ...current, answer } : current)),
        },
        bridgeGenerateDeps,
      );
      setActive(result.document.id);
      setNotice(result.titleError ? { kind: "error", text: `The notes are saved, but no title could be made: ${failureSentence(result.titleError, choice.model, key.current)}` } : null);
    } catch (error) {
      if (error instanceof CancelledError || controller.signal.aborted) setNotice({ kind: "ok", text: "Cancelled. Nothing was saved." });
      else setNotice({ kind: "error", text: failureSentence(error, choice.model, key.current) });
    } finally {
      setRun({ status: "idle" });
    }
  };

  const running = run.status === "running";
  return (
    <div className="note-tabs-area" ref={links}>
      <div className="note-tabs-bar">
        <div role="tablist" aria-label="Your notes and generated ones" className="tabs note-tabs">
          {[{ id: MINE, title: MEMO_HEADING }, ...documents].map((tab) => (
            <button
              key={tab.id}
              type="button"
              role="tab"
              aria-selected={tab.id === (shown ? active : MINE)}
              className="tab"
              onClick={() => setActive(tab.id)}
            >
              {tab.title}
            </button>
          ))}
        </div>
        {running ? (
          <button type="button" className="button" onClick={() => run.controller.abort()}>
            Cancel
          </button>
        ) : (
          <button type="button" className="button primary" onClick={() => void generate()} disabled={settings.status !== "ready"}>
            Generate notes
          </button>
        )}
      </div>
      {notice && (
        <p className={notice.kind === "error" ? "notice error-text" : "notice muted"} role={notice.kind === "error" ? "alert" : "status"}>
          {notice.text}
        </p>
      )}
      {running && (
        <section className="panel generating" aria-label="Generating notes">
          <p className="muted" role="status">
            {run.answer === "" ? "Asking the language model…" : "Writing…"}
          </p>
          <div className="generating-text">
            <MarkdownView markdown={run.answer} label="The notes so far" />
          </div>
        </section>
      )}
      <div hidden={shown !== undefined}>{children}</div>
      {shown && (
        <section className="panel notes-panel" aria-label={shown.title}>
          <MarkdownView markdown={shown.body} label={shown.kind === "meeting_chat" ? shown.title : `${shown.title} (generated)`} />
        </section>
      )}
    </div>
  );
}
