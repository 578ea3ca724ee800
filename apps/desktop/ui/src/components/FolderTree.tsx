// The sidebar's folder tree (with `general.sidebar_show_folder`): each folder links to its page
// with the number of sessions in it and below; "New folder" makes one at the top.

import { useState } from "react";
import "../folders/folders.css";
import { NewFolderForm } from "../folders/NewFolderForm";
import type { FolderNode } from "../folders/tree";
import { useFolderTree } from "../folders/use-folders";
import { folderPagePath, navigate, useRoute } from "../routes";
import { Link } from "./Link";

function FolderItems({ nodes, current, collapsed, toggle }: { nodes: FolderNode[]; current: string | null; collapsed: Set<string>; toggle: (path: string) => void }) {
  return (
    <ul className="nav-list folder-tree" role="group">
      {nodes.map((node) => {
        const open = !collapsed.has(node.path);
        return (
          <li key={node.path}>
            <div className="folder-row">
              {node.children.length > 0 ? (
                <button
                  type="button"
                  className="folder-toggle"
                  aria-expanded={open}
                  aria-label={`${open ? "Collapse" : "Expand"} ${node.name}`}
                  onClick={() => toggle(node.path)}
                >
                  {open ? "▾" : "▸"}
                </button>
              ) : (
                <span className="folder-toggle" aria-hidden="true" />
              )}
              <Link href={folderPagePath(node.path)} current={current === node.path} className="sidebar-link folder-link">
                <span className="folder-link-name">{node.name}</span> <span className="muted count">{node.total}</span>
              </Link>
            </div>
            {open && node.children.length > 0 && <FolderItems nodes={node.children} current={current} collapsed={collapsed} toggle={toggle} />}
          </li>
        );
      })}
    </ul>
  );
}

export function FolderTree() {
  const route = useRoute();
  const tree = useFolderTree();
  const [adding, setAdding] = useState(false);
  const [collapsed, setCollapsed] = useState<Set<string>>(() => new Set());
  const toggle = (path: string) =>
    setCollapsed((before) => {
      const next = new Set(before);
      if (!next.delete(path)) next.add(path);
      return next;
    });
  return (
    <section className="sidebar-section" aria-labelledby="folders-heading">
      <div className="sidebar-heading-row">
        <h2 id="folders-heading" className="sidebar-heading">
          Folders
        </h2>
        {!adding && (
          <button type="button" className="button subtle folder-add" onClick={() => setAdding(true)}>
            New folder
          </button>
        )}
      </div>
      <div className="sidebar-section-body">
        {adding && (
          <NewFolderForm
            parent=""
            onDone={(created) => {
              setAdding(false);
              if (created !== null) navigate(folderPagePath(created));
            }}
          />
        )}
        {tree.status === "error" && <p className="error-text">Could not load the folders: {tree.message}</p>}
        {tree.status === "ready" && tree.rows.length === 0 && !adding && <p className="muted hint">No folders yet.</p>}
        {tree.status === "ready" && tree.rows.length > 0 && (
          <nav aria-label="Folders">
            <FolderItems nodes={tree.rows} current={route.page === "folder" ? route.path : null} collapsed={collapsed} toggle={toggle} />
          </nav>
        )}
      </div>
    </section>
  );
}
