import { EditorContent, useEditor } from "@tiptap/react";
import { useEffect, useRef } from "react";
import { type EditorNode } from "./document";
import { noteEditorExtensions } from "./extensions";

/** The rich-text editor of notes: reads and writes the note's JSON tree, never HTML. */
export function NoteEditor({ doc, onChange, label }: { doc: EditorNode; onChange: (json: string) => void; label: string }) {
  const changed = useRef(onChange);
  changed.current = onChange;
  const editor = useEditor({
    // The page's stylesheet holds the editor's rules; nothing is injected.
    injectCSS: false,
    extensions: noteEditorExtensions(),
    content: doc,
    editorProps: { attributes: { "aria-label": label, "aria-multiline": "true", role: "textbox", class: "note-editor" } },
    onUpdate: ({ editor }) => changed.current(JSON.stringify(editor.getJSON())),
  });
  useEffect(() => () => editor?.destroy(), [editor]);
  return <EditorContent editor={editor} />;
}
