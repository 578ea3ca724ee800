import type { ReactNode } from "react";
import { AudioCleanupNotices } from "./AudioCleanupNotices";
import { ConnectionStatus } from "./ConnectionStatus";
import { DeveloperBar } from "./DeveloperBar";
import { Link } from "./Link";
import { NewSessionButton } from "./NewSessionButton";
import { RecoveryFoundNotice } from "./RecoveryFoundNotice";
import { InviteNotice } from "../team/InviteNotice";
import { LinkNotice } from "../links/LinkNotice";
import { SearchField } from "./SearchField";
import { SidebarLists } from "./SidebarLists";

export type Section = "sessions" | "chat" | "calendar" | "tasks" | "templates" | "settings" | "search";

/** The main window's frame: navigation on the side (on top when narrow), the page beside it. */
export function AppShell({ section, children }: { section: Section | null; children: ReactNode }) {
  return (
    <div className="shell">
      <nav className="sidebar" aria-label="Main">
        <p className="brand">Brevanto</p>
        <SearchField />
        <NewSessionButton className="new-session" />
        <ul className="nav-list">
          <li>
            <Link href="/app" current={section === "sessions"}>
              Sessions
            </Link>
          </li>
          <li>
            <Link href="/app/chat" current={section === "chat"}>
              Chat
            </Link>
          </li>
          <li>
            <Link href="/app/calendar" current={section === "calendar"}>
              Calendar
            </Link>
          </li>
          <li>
            <Link href="/app/tasks" current={section === "tasks"}>
              Tasks
            </Link>
          </li>
          <li>
            <Link href="/app/templates" current={section === "templates"}>
              Templates
            </Link>
          </li>
          <li>
            <Link href="/app/settings" current={section === "settings"}>
              Settings
            </Link>
          </li>
        </ul>
        <SidebarLists />
        <div className="sidebar-footer">
          <ConnectionStatus />
        </div>
      </nav>
      <div className="content">
        <AudioCleanupNotices />
        <RecoveryFoundNotice />
        <InviteNotice />
        <LinkNotice />
        {children}
        <DeveloperBar />
      </div>
    </div>
  );
}
