// The note templates: the default one for generated notes, the list (the shipped defaults and the
// user's own) with create, edit and delete, and the format that every summary follows.

import { useEffect, useId, useState } from "react";
import { templateCommands } from "../bindings";
import { useLiveQuery } from "../data/db";
import { member, saveSection, useSettings, type SettingsDocument } from "../data/settings";
import {
  createTemplate,
  deleteTemplate,
  TEMPLATES_QUERY,
  templateSections,
  updateTemplate,
  type TemplateRow,
  type TemplateSectionDraft,
} from "../data/templates";
import { enhanceSystemRecord } from "../notes/generate-records";
import { errorText, NoticeLine, type Notice } from "./settings/controls";

interface Draft {
  id: string | null; // null: a new template
  title: string;
  description: string;
  sections: TemplateSectionDraft[];
}

function draftOf(row: TemplateRow): Draft {
  return { id: row.id, title: row.title, description: row.description, sections: templateSections(row) };
}

const EMPTY_DRAFT: Draft = { id: null, title: "", description: "", sections: [{ title: "", description: "" }] };

function TemplateEditor({ draft, onDone }: { draft: Draft; onDone: (notice: Notice) => void }) {
  const [current, setCurrent] = useState(draft);
  const [error, setError] = useState<string | null>(null);
  const titleId = useId();
  const descriptionId = useId();
  const setSection = (index: number, change: Partial<TemplateSectionDraft>) =>
    setCurrent({ ...current, sections: current.sections.map((s, i) => (i === index ? { ...s, ...change } : s)) });
  const move = (index: number, step: number) => {
    const sections = [...current.sections];
    const [moved] = sections.splice(index, 1);
    sections.splice(index + step, 0, moved!);
    setCurrent({ ...current, sections });
  };
  const save = () => {
    const sections = current.sections.filter((s) => s.title.trim() !== "" || s.description.trim() !== "");
    if (current.title.trim() === "") return setError("Give the template a title.");
    if (sections.some((s) => s.title.trim() === "")) return setError("Give every section a title.");
    const work = current.id === null ? createTemplate({ ...current, sections }) : updateTemplate(current.id, { ...current, sections });
    work.then(
      () => onDone({ kind: "ok", text: `Saved “${current.title.trim()}”.` }),
      (failure: unknown) => setError(`Could not save the template: ${errorText(failure)}.`),
    );
  };
  return (
    <form
      className="template-editor"
      aria-label={current.id === null ? "New template" : `Edit ${draft.title}`}
      onSubmit={(event) => {
        event.preventDefault();
        save();
      }}
    >
      <h2>{current.id === null ? "New template" : "Edit template"}</h2>
      <div className="field">
        <label htmlFor={titleId}>Title</label>
        <input id={titleId} type="text" value={current.title} onChange={(event) => setCurrent({ ...current, title: event.target.value })} />
      </div>
      <div className="field">
        <label htmlFor={descriptionId}>Description</label>
        <input id={descriptionId} type="text" value={current.description} onChange={(event) => setCurrent({ ...current, description: event.target.value })} />
      </div>
      <fieldset className="template-sections">
        <legend>Sections, in order</legend>
        <ol>
          {current.sections.map((section, index) => (
            <li key={index} className="template-section">
              <input type="text" aria-label={`Section ${index + 1} title`} placeholder="Section title" value={section.title} onChange={(event) => setSection(index, { title: event.target.value })} />
              <input
                type="text"
                aria-label={`Section ${index + 1} description`}
                placeholder="What goes in it (optional)"
                value={section.description}
                onChange={(event) => setSection(index, { description: event.target.value })}
              />
              <div className="section-actions">
                <button type="button" className="button subtle" aria-label={`Move section ${index + 1} up`} disabled={index === 0} onClick={() => move(index, -1)}>
                  ↑
                </button>
                <button type="button" className="button subtle" aria-label={`Move section ${index + 1} down`} disabled={index === current.sections.length - 1} onClick={() => move(index, 1)}>
                  ↓
                </button>
                <button
                  type="button"
                  className="button subtle"
                  aria-label={`Remove section ${index + 1}`}
                  onClick={() => setCurrent({ ...current, sections: current.sections.filter((_, i) => i !== index) })}
                >
                  Remove
                </button>
              </div>
            </li>
          ))}
        </ol>
        <button type="button" className="button" onClick={() => setCurrent({ ...current, sections: [...current.sections, { title: "", description: "" }] })}>
          Add section
        </button>
      </fieldset>
      {error && (
        <p className="error-text" role="alert">
          {error}
        </p>
      )}
      <div className="form-actions">
        <button type="submit" className="button primary">
          Save template
        </button>
        <button type="button" className="button subtle" onClick={() => onDone(null)}>
          Cancel
        </button>
      </div>
    </form>
  );
}

/** The format every summary follows: the user's own, or the built-in one. */
function FormatEditor({ document }: { document: SettingsDocument }) {
  const stored = member<string>(document, "ai", "auto_summary_prompt");
  const [text, setText] = useState<string | null>(stored === "" ? null : stored);
  const [notice, setNotice] = useState<Notice>(null);
  const id = useId();
  useEffect(() => {
    if (text !== null) return;
    let active = true;
    templateCommands.getTemplateSource("enhanceFormat").then(
      (source) => active && setText(source),
      (error: unknown) => active && setNotice({ kind: "error", text: `Could not load the built-in format: ${errorText(error)}.` }),
    );
    return () => {
      active = false;
    };
  }, [text]);
  const save = () => {
    if (text === null) return;
    setNotice(null);
    // The format is rendered as a summary would render it; one that does not render is not saved.
    const record = enhanceSystemRecord({ ...document, ai: { ...document.ai, auto_summary_prompt: text } });
    templateCommands
      .render({ enhanceSystem: record })
      .then(() => saveSection("ai", { auto_summary_prompt: text }))
      .then(
        () => setNotice({ kind: "ok", text: "Saved." }),
        (error: unknown) => setNotice({ kind: "error", text: `Not saved: ${errorText(error)}` }),
      );
  };
  const reset = () => {
    setNotice(null);
    saveSection("ai", { auto_summary_prompt: "" }).then(
      () => {
        setText(null);
        setNotice({ kind: "ok", text: "The built-in format is used again." });
      },
      (error: unknown) => setNotice({ kind: "error", text: `Could not reset the format: ${errorText(error)}.` }),
    );
  };
  return (
    <section className="format-editor" aria-labelledby={`${id}-heading`}>
      <h2 id={`${id}-heading`}>Summary format</h2>
      <p className="hint">
        How every generated note is laid out. It may use <code>{"{{ language }}"}</code> and <code>{"{{ current_date }}"}</code>.
      </p>
      <label htmlFor={id} className="visually-hidden">
        Summary format
      </label>
      <textarea id={id} rows={12} spellCheck={false} value={text ?? ""} disabled={text === null} onChange={(event) => setText(event.target.value)} />
      <div className="form-actions">
        <button type="button" className="button primary" disabled={text === null} onClick={save}>
          Save format
        </button>
        <button type="button" className="button subtle" disabled={stored === ""} onClick={reset}>
          Reset to default
        </button>
      </div>
      <NoticeLine notice={notice} />
    </section>
  );
}

export function TemplatesPage() {
  const [settings] = useSettings();
  const templates = useLiveQuery<TemplateRow>(TEMPLATES_QUERY);
  const [editing, setEditing] = useState<Draft | null>(null);
  const [notice, setNotice] = useState<Notice>(null);
  const chooserId = useId();
  const document = settings.status === "ready" ? settings.document : null;
  const selected = document ? member<string | null>(document, "general", "selected_template_id") : null;
  const rows = templates.status === "ready" ? templates.rows : [];

  const choose = (id: string) =>
    saveSection("general", { selected_template_id: id === "" ? null : id }).then(
      () => setNotice({ kind: "ok", text: "Saved." }),
      (error: unknown) => setNotice({ kind: "error", text: `Could not save the choice: ${errorText(error)}.` }),
    );
  const remove = (row: TemplateRow) => {
    if (!window.confirm(`Delete the template “${row.title}”?`)) return;
    deleteTemplate(row.id)
      .then(() => (row.id === selected ? saveSection("general", { selected_template_id: null }) : undefined))
      .then(
        () => setNotice({ kind: "ok", text: `Deleted “${row.title}”.` }),
        (error: unknown) => setNotice({ kind: "error", text: `Could not delete the template: ${errorText(error)}.` }),
      );
  };

  return (
    <main className="page templates-page">
      <header className="page-header">
        <h1>Templates</h1>
        <p className="muted">Generated notes follow the sections of a template. Without one, they are a summary.</p>
      </header>
      <div className="field">
        <label htmlFor={chooserId}>Template for generated notes</label>
        <select id={chooserId} value={selected ?? ""} disabled={document === null} onChange={(event) => choose(event.target.value)}>
          <option value="">No template (a summary)</option>
          {selected && !rows.some((r) => r.id === selected) && templates.status === "ready" && <option value={selected}>A deleted template</option>}
          {rows.map((row) => (
            <option key={row.id} value={row.id}>
              {row.title}
            </option>
          ))}
        </select>
      </div>
      <NoticeLine notice={notice} />
      {editing ? (
        <TemplateEditor
          key={editing.id ?? "new"}
          draft={editing}
          onDone={(done) => {
            setEditing(null);
            if (done) setNotice(done);
          }}
        />
      ) : (
        <button type="button" className="button" onClick={() => setEditing(EMPTY_DRAFT)}>
          New template
        </button>
      )}
      {templates.status === "loading" && <p className="muted" role="status">Loading templates…</p>}
      {templates.status === "error" && <p className="error-text" role="alert">Could not load the templates: {templates.message}</p>}
      <ul className="template-list" aria-label="Templates">
        {rows.map((row) => {
          const sections = templateSections(row);
          return (
            <li key={row.id} className="template-item">
              <div className="template-text">
                <span className="template-title">
                  {row.title}
                  {row.id === selected && <span className="badge">Default</span>}
                </span>
                {row.description && <span className="muted">{row.description}</span>}
                <span className="hint">{sections.map((s) => s.title).join(" · ")}</span>
              </div>
              <div className="section-actions">
                <button type="button" className="button subtle" aria-label={`Edit ${row.title}`} onClick={() => setEditing(draftOf(row))}>
                  Edit
                </button>
                <button type="button" className="button subtle" aria-label={`Delete ${row.title}`} onClick={() => remove(row)}>
                  Delete
                </button>
              </div>
            </li>
          );
        })}
      </ul>
      {document && <FormatEditor document={document} />}
    </main>
  );
}
