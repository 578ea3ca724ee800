// Settings > Dictation: push-to-talk dictation into any application. The switch, the shortcut
// (checked as it is typed, registered when applied), hands-free, the live preview, and the last
// dictation with "Copy" (it lives in memory only).

import { useEffect, useRef, useState } from "react";
import { clipboardManagerCommands, shortcutCommands } from "../../bindings";
import { member, saveSection, type SettingsDocument } from "../../data/settings";
import { formatWhen, useDatePrefs } from "../../data/dates";
import { useDictation } from "../../dictation/DictationFollower";
import { applyDictationShortcut } from "../../dictation/shortcut";
import { dictationSettings } from "../../dictation/setup";
import { errorText, Field, NoticeLine, Toggle, useNotice, type Notice } from "./controls";

/** The shortcut field: each change is checked; Apply registers it (while dictation is on) and saves it. */
function ShortcutField({ shortcut, enabled }: { shortcut: string; enabled: boolean }) {
  const [draft, setDraft] = useState(shortcut);
  const [check, setCheck] = useState<Notice>(null);
  const [notice, setNotice] = useState<Notice>(null);
  const checked = useRef(0);
  useEffect(() => setDraft(shortcut), [shortcut]);
  const changed = (text: string) => {
    setDraft(text);
    setNotice(null);
    const asked = ++checked.current;
    shortcutCommands.validate(text.trim()).then(
      () => asked === checked.current && setCheck(null),
      (error: unknown) => asked === checked.current && setCheck({ kind: "error", text: errorText(error) }),
    );
  };
  const apply = () => {
    const text = draft.trim();
    setNotice(null);
    applyDictationShortcut(text, enabled).then(
      () => saveSection("dictation", { shortcut: text }),
    ).then(
      () => setNotice({ kind: "ok", text: enabled ? `Saved. Hold ${text} to dictate.` : "Saved." }),
      (error: unknown) => setNotice({ kind: "error", text: `The shortcut was not changed: ${errorText(error)}` }),
    );
  };
  return (
    <Field label="Shortcut" hint="Hold it while you speak (for example Control+Alt+Space); Escape cancels." notice={check ?? notice}>
      {(id) => (
        <div className="inline-form">
          <input
            id={id}
            type="text"
            value={draft}
            spellCheck={false}
            autoComplete="off"
            aria-invalid={check?.kind === "error"}
            onChange={(event) => changed(event.target.value)}
            onKeyDown={(event) => event.key === "Enter" && check === null && draft.trim() !== shortcut && apply()}
          />
          <button type="button" className="button" disabled={check !== null || draft.trim() === shortcut} onClick={apply}>
            Apply
          </button>
        </div>
      )}
    </Field>
  );
}

function LastDictation() {
  const { last } = useDictation();
  const dates = useDatePrefs();
  const [notice, setNotice] = useState<Notice>(null);
  useEffect(() => setNotice(null), [last]);
  if (!last)
    return (
      <div className="field">
        <h3 className="subheading">Last dictation</h3>
        <p className="muted">Nothing dictated since Brevanto started. The last dictation is kept here until Brevanto quits.</p>
      </div>
    );
  const copy = () =>
    clipboardManagerCommands.writeText(last.text).then(
      () => setNotice({ kind: "ok", text: "Copied." }),
      (error: unknown) => setNotice({ kind: "error", text: `Could not copy: ${errorText(error)}.` }),
    );
  return (
    <div className="field last-dictation">
      <h3 className="subheading">Last dictation</h3>
      <p className="muted">{formatWhen(new Date(last.at).toISOString(), dates)}</p>
      <blockquote className="dictated-text">{last.text}</blockquote>
      <button type="button" className="button" onClick={() => void copy()}>
        Copy
      </button>
      {notice && <NoticeLine notice={notice} />}
    </div>
  );
}

export function DictationTab({ document }: { document: SettingsDocument }) {
  const [noticeFor, run] = useNotice();
  const save = (changes: Record<string, unknown>) => run(Object.keys(changes)[0]!, saveSection("dictation", changes), "Saved.", "Could not save the setting");
  const settings = dictationSettings(document);
  return (
    <section aria-labelledby="dictation-heading" className="settings-section">
      <h2 id="dictation-heading" className="visually-hidden">Dictation</h2>
      <Toggle
        label="Dictate into any application"
        hint="Hold the shortcut and speak: your words are typed into the text field that has the focus, with the transcription provider of Settings > Transcription."
        checked={settings.enabled}
        notice={noticeFor("enabled")}
        onChange={(value) => save({ enabled: value })}
      />
      <ShortcutField shortcut={settings.shortcut} enabled={settings.enabled} />
      <Toggle
        label="Hands-free"
        hint="Press the shortcut once to start and once more to stop, instead of holding it."
        checked={member<boolean>(document, "dictation", "hands_free")}
        notice={noticeFor("hands_free")}
        onChange={(value) => save({ hands_free: value })}
      />
      <Toggle
        label="Live preview"
        hint="See your words in the floating bar while you speak; the text is ready as soon as you stop."
        checked={settings.livePreview}
        notice={noticeFor("live_preview")}
        onChange={(value) => save({ live_preview: value })}
      />
      <LastDictation />
    </section>
  );
}
