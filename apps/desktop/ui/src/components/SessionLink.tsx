import { formatWhen, type DatePrefs } from "../data/dates";
import { sessionTitle, shownDate, type SessionRow } from "../data/sessions";
import { sessionPath } from "../routes";
import { Link } from "./Link";

/** A session in a list: its title (or "Untitled session") and when it started, linking to its page. */
export function SessionLink({ row, dates }: { row: Pick<SessionRow, "id" | "title" | "created_at" | "started_at">; dates: DatePrefs }) {
  return (
    <Link href={sessionPath(row.id)} className="session-item">
      <span className={row.title.trim() === "" ? "session-title untitled" : "session-title"}>{sessionTitle(row.title)}</span>
      <span className="session-date">{formatWhen(shownDate(row), dates)}</span>
    </Link>
  );
}
