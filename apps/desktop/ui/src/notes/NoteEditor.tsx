import { EditorContent, useEditor } from "@tiptap/react";
import { useEffect, useRef } from "react";
import { type EditorNode } from "./document";
import { noteEditorExtensions } from "./extensions";

/** The rich-text editor of notes: reads and writes the note's JSON tree, never HTML. While not
 * `editable` it takes no typing (the note is shown as it is). */
export function NoteEditor({
  doc,
  onChange,
  label,
  editable = true,
}: {
  doc: EditorNode;
  onChange: (json: string) => void;
  label: string;
  editable?: boolean;
}) {
  const changed = useRef(onChange);
  changed.current = onChange;
  const editor = useEditor({
    // The page's stylesheet holds the editor's rules; nothing is injected.
    injectCSS: false,
    editable,
    extensions: noteEditorExtensions(),
    content: doc,
    editorProps: { attributes: { "aria-label": label, "aria-multiline": "true", role: "textbox", class: "note-editor" } },
    onUpdate: ({ editor }) => changed.current(JSON.stringify(editor.getJSON())),
  });
  useEffect(() => {
    // Not emitting an update: a change of editability is no change of the note.
    if (editor && editor.isEditable !== editable) editor.setEditable(editable, false);
  }, [editor, editable]);
  useEffect(() => () => editor?.destroy(), [editor]);
  return <EditorContent editor={editor} />;
}
