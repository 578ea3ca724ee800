// A provider's API key in Settings: stored, replaced or removed in the secure store (or, while the
// keyring stays locked, in a private file), and handed to a running recording with that provider.

import { useEffect, useRef, useState } from "react";
import { captureController } from "../../capture/controller";
import { STT_SECRET_SCOPE, sttProvider } from "../../data/providers";
import { isKeyringLocked, keepKeysInPrivateFile, keyError, readKey, removeKey, storeKey, WAITING_FOR_KEYRING } from "../../data/secrets";
import { errorText, Field, NoticeLine, type Notice } from "./controls";

/** Where a saved key went, as `set_secret` answers. */
export function keySavedText(name: string, store: string, keyringLocked = false): string {
  switch (store) {
    case "secret_service":
      return `${name} key saved in the desktop's keyring.`;
    case "private_file":
      return keyringLocked
        ? `${name} key saved in a private file in Brevanto's data folder that only you can read, in place of the locked keyring.`
        : `${name} key saved in a private file in Brevanto's data folder that only you can read: no keyring is running.`;
    default:
      return `${name} key saved for as long as Brevanto runs.`;
  }
}

/** A provider's key in the secure store under `scope` (speech-to-text keys unless told). */
export function ApiKeyField({ provider, scope = STT_SECRET_SCOPE, name = sttProvider(provider)?.name ?? provider }: { provider: string; scope?: string; name?: string }) {
  const [stored, setStored] = useState<boolean | null>(null);
  const [draft, setDraft] = useState("");
  const [notice, setNotice] = useState<Notice>(null);
  // The keyring stayed locked: the notice offers the private-file store.
  const [locked, setLocked] = useState(false);
  const [readAgain, setReadAgain] = useState(0);
  // A save under way: the desktop's keyring may be asking the user to unlock it, for as long as they take.
  const [saving, setSaving] = useState(false);
  // The notice answers the user's save or removal (not the field's first read): it is brought into view.
  const [answersPress, setAnswersPress] = useState(false);
  // Bumped by each save, removal or switch: a read that answers after one of them tells nothing new.
  const actions = useRef(0);
  useEffect(() => {
    let active = true;
    const since = actions.current;
    const current = () => active && actions.current === since;
    setStored(null);
    setNotice(null);
    setLocked(false);
    readKey(scope, provider).then(
      (value) => current() && setStored(value !== null && value !== ""),
      (error: unknown) => {
        if (!current()) return;
        setLocked(isKeyringLocked(error));
        setNotice({ kind: "error", text: keyError("Could not read the stored key", error, "") });
      },
    );
    return () => {
      active = false;
    };
  }, [provider, scope, readAgain]);
  const save = (insteadOfLockedKeyring = false) => {
    const value = draft.trim();
    if (value === "") return;
    actions.current += 1;
    setLocked(false);
    setSaving(true);
    setAnswersPress(true);
    setNotice({ kind: "ok", text: WAITING_FOR_KEYRING });
    storeKey(scope, provider, value).finally(() => setSaving(false)).then(
      (store) => {
        setDraft("");
        setStored(true);
        const saved = keySavedText(name, store, insteadOfLockedKeyring);
        setNotice({ kind: "ok", text: saved });
        // A recording with this provider switches to the new key at once.
        captureController()
          .handOverKey(provider, value)
          .then(
            (handed) => handed && setNotice({ kind: "ok", text: `${saved} The running recording uses it now.` }),
            (error: unknown) => setNotice({ kind: "error", text: `${saved} The running recording could not take it: ${errorText(error)}.` }),
          );
      },
      (error: unknown) => {
        setLocked(isKeyringLocked(error));
        setNotice({ kind: "error", text: keyError("Could not save the key", error, value) });
      },
    );
  };
  const keepInPrivateFile = () => {
    actions.current += 1;
    return keepKeysInPrivateFile().then(
      () => {
        setLocked(false);
        // The key typed is saved again, now in the private file; else the field looks there.
        if (draft.trim() !== "") save(true);
        else setReadAgain((n) => n + 1);
      },
      (error: unknown) => setNotice({ kind: "error", text: keyError("Could not switch to a private file", error, "") }),
    );
  };
  const remove = () => {
    actions.current += 1;
    return removeKey(scope, provider).then(
      () => {
        setStored(false);
        setNotice({ kind: "ok", text: `${name} key removed.` });
      },
      (error: unknown) => setNotice({ kind: "error", text: keyError("Could not remove the key", error, "") }),
    );
  };
  return (
    <div className="field">
      <Field label={`${name} API key`} hint="Kept in the desktop's keyring (or, where none runs, in a private file), never in the settings file.">
        {(id) => (
          <form
            className="inline-form"
            onSubmit={(event) => {
              event.preventDefault();
              save();
            }}
          >
            <input
              id={id}
              type="password"
              autoComplete="off"
              spellCheck={false}
              value={draft}
              placeholder={stored ? "Stored. Paste a new key to replace it" : "Paste your API key"}
              onChange={(event) => setDraft(event.target.value)}
            />
            <button type="submit" className="button" disabled={saving || draft.trim() === ""}>
              Save key
            </button>
            {stored && (
              <button type="button" className="button subtle" onClick={remove}>
                Remove
              </button>
            )}
          </form>
        )}
      </Field>
      <NoticeLine notice={notice} reveal={answersPress} />
      {locked && (
        <div>
          <button type="button" className="button" onClick={keepInPrivateFile}>
            Keep keys in a private file
          </button>
        </div>
      )}
    </div>
  );
}
