import { useId, useState } from "react";
import { executeTransaction, useLiveQuery } from "../../data/db";
import { addTagStatements, removeTagStatement, SESSION_TAGS_SQL, tagName, type TagRow } from "../../data/tags";
import { uuidV4 } from "../../ids";
import { Link } from "../../components/Link";
import { tagPath } from "../../routes";
import { failedStepText } from "../../command-errors";

/** A session's tags: each links to its sessions and can be removed; a field adds one by name. */
export function SessionTags({ sessionId }: { sessionId: string }) {
  const tags = useLiveQuery<TagRow>(SESSION_TAGS_SQL, [sessionId]);
  const [draft, setDraft] = useState("");
  const [error, setError] = useState<string | null>(null);
  const inputId = useId();
  // The field empties at once, so a next tag can be typed while this one is saved; a failed one comes
  // back into the field unless something else has been typed there since.
  const add = () => {
    const name = tagName(draft);
    if (name === null) return;
    setDraft("");
    executeTransaction(addTagStatements(sessionId, name, uuidV4(), uuidV4())).then(
      () => setError(null),
      (reason: unknown) => {
        setDraft((current) => (current === "" ? name : current));
        setError(failedStepText("The tag was not added", reason));
      },
    );
  };
  const remove = (tag: TagRow) =>
    executeTransaction([removeTagStatement(sessionId, tag.id)]).then(
      () => setError(null),
      (reason: unknown) => setError(failedStepText(`The tag "${tag.name}" was not removed`, reason)),
    );
  return (
    <section className="session-tags" aria-label="Session tags">
      {tags.status === "error" && <p className="error-text">Could not load the tags: {tags.message}</p>}
      <ul className="tag-list">
        {tags.status === "ready" &&
          tags.rows.map((tag) => (
            <li key={tag.id} className="tag">
              <Link href={tagPath(tag.id)} className="tag-name">
                {tag.name}
              </Link>
              <button type="button" className="tag-remove" aria-label={`Remove the tag ${tag.name}`} onClick={() => void remove(tag)}>
                ×
              </button>
            </li>
          ))}
        <li>
          <form
            className="tag-form"
            onSubmit={(event) => {
              event.preventDefault();
              add();
            }}
          >
            <label htmlFor={inputId} className="visually-hidden">
              Add a tag
            </label>
            <input id={inputId} type="text" className="tag-input" placeholder="Add a tag" value={draft} maxLength={100} onChange={(event) => setDraft(event.target.value)} />
            {draft.trim() !== "" && (
              <button type="submit" className="button subtle chip">
                Add
              </button>
            )}
          </form>
        </li>
      </ul>
      {error && (
        <p className="error-text" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}
