import { EditorContent, useEditor } from "@tiptap/react";
import StarterKit from "@tiptap/starter-kit";
import { TaskItem, TaskList } from "@tiptap/extension-list";
import { Placeholder } from "@tiptap/extensions";
import { useEffect, useRef } from "react";
import { safeHref, type EditorNode } from "./document";

/** The rich-text editor of notes: reads and writes the note's JSON tree, never HTML. */
export function NoteEditor({ doc, onChange, label }: { doc: EditorNode; onChange: (json: string) => void; label: string }) {
  const changed = useRef(onChange);
  changed.current = onChange;
  const editor = useEditor({
    // The page's stylesheet holds the editor's rules; nothing is injected.
    injectCSS: false,
    extensions: [
      StarterKit.configure({
        underline: false,
        link: {
          openOnClick: false,
          autolink: true,
          protocols: [],
          isAllowedUri: (url) => safeHref(url) !== null,
          HTMLAttributes: { rel: "noopener noreferrer nofollow", target: null },
        },
      }),
      TaskList,
      TaskItem.configure({ nested: true }),
      Placeholder.configure({ placeholder: "Write your notes here…" }),
    ],
    content: doc,
    editorProps: { attributes: { "aria-label": label, "aria-multiline": "true", role: "textbox", class: "note-editor" } },
    onUpdate: ({ editor }) => changed.current(JSON.stringify(editor.getJSON())),
  });
  useEffect(() => () => editor?.destroy(), [editor]);
  return <EditorContent editor={editor} />;
}
