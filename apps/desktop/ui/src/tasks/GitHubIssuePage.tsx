// "/app/tasks/github?…&number=…" (the repository's tickets' query and the number): one GitHub issue (or pull request) as GitHub's API
// gives it: title, state, labels, its body as text and its first 100 comments. Nothing of it renders
// as markup; "Open on GitHub" hands its page to the browser.

import { useEffect, useState } from "react";
import { todoCommands, type GitHubIssueState, type Issue as IssueRecord, type IssueComment } from "../bindings";
import { Link } from "../components/Link";
import { formatWhen, useDatePrefs } from "../data/dates";
import { openMeetingLink } from "../calendar/EventDetails";
import { openableLink } from "../calendar/events";
import { sourceFromQuery, sourceQuery } from "./paging";

type Loaded = { status: "loading" } | { status: "error"; message: string } | { status: "ready"; issue: IssueRecord; state: GitHubIssueState | null; comments: IssueComment[] | null };

/** What the user reads for a failed GitHub command. */
export function issueProblem(error: unknown): string {
  const text = typeof error === "string" ? error : error instanceof Error ? error.message : "";
  if (/\b404\b/.test(text)) return "GitHub has no such issue, or it is not public.";
  if (/\b403\b|\b429\b/.test(text)) return "GitHub refused to answer for now. Try again in a few minutes.";
  return "The issue could not be read from GitHub. Try again in a moment.";
}

/** The issue a page's query names, with the query of its repository's tickets; null when it names none. */
export function issueFromQuery(search: string): { owner: string; repo: string; number: number; back: string } | null {
  const chosen = sourceFromQuery(search);
  const number = Number(new URLSearchParams(search).get("number"));
  if (chosen?.source.provider !== "github" || !Number.isSafeInteger(number) || number <= 0) return null;
  return { owner: chosen.source.owner, repo: chosen.source.repo, number, back: `/app/tasks?${sourceQuery(chosen.source, chosen.name)}` };
}

export function GitHubIssuePage({ search }: { search: string }) {
  const named = issueFromQuery(search);
  if (named === null) {
    return (
      <main className="page tasks-page">
        <p className="notice error-text" role="alert">
          This link names no GitHub issue. <Link href="/app/tasks">Back to tasks</Link>
        </p>
      </main>
    );
  }
  return <Issue key={search} {...named} />;
}

function Issue({ owner, repo, number, back }: { owner: string; repo: string; number: number; back: string }) {
  const prefs = useDatePrefs();
  const [loaded, setLoaded] = useState<Loaded>({ status: "loading" });
  const [attempt, setAttempt] = useState(0);
  useEffect(() => {
    let live = true;
    setLoaded({ status: "loading" });
    // The state (open, closed, merged) and comments are extras: the issue shows without them.
    Promise.all([
      todoCommands.githubIssueDetail(owner, repo, number),
      todoCommands.githubIssueState(owner, repo, number).catch(() => null),
      todoCommands.githubIssueComments(owner, repo, number).catch(() => null),
    ]).then(
      ([issue, state, comments]) => live && setLoaded({ status: "ready", issue, state, comments }),
      (error: unknown) => {
        console.warn("A GitHub issue could not be read", issueProblem(error));
        if (live) setLoaded({ status: "error", message: issueProblem(error) });
      },
    );
    return () => {
      live = false;
    };
  }, [owner, repo, number, attempt]);
  const when = (text: string) => formatWhen(text, prefs) || text;
  return (
    <main className="page tasks-page github-issue">
      <p className="back-link">
        <Link href={back}>{`${owner}/${repo}`}</Link>
      </p>
      {loaded.status === "loading" && <p className="muted">Loading the issue…</p>}
      {loaded.status === "error" && (
        <p className="notice error-text" role="alert">
          {loaded.message}{" "}
          <button type="button" className="button subtle" onClick={() => setAttempt((value) => value + 1)}>
            Try again
          </button>
        </p>
      )}
      {loaded.status === "ready" && <IssueView issue={loaded.issue} state={loaded.state} comments={loaded.comments} owner={owner} repo={repo} when={when} />}
    </main>
  );
}

function IssueView({ issue, state, comments, owner, repo, when }: { issue: IssueRecord; state: GitHubIssueState | null; comments: IssueComment[] | null; owner: string; repo: string; when: (text: string) => string }) {
  const page = openableLink(issue.html_url);
  const shownState = state ?? (issue.state === "closed" ? "Closed" : "Open");
  return (
    <article aria-label={`Issue ${issue.number}`}>
      <header className="page-header issue-header">
        <h1>
          {issue.title.trim() === "" ? "Untitled" : issue.title} <span className="muted">#{issue.number}</span>
        </h1>
        {page !== null && (
          <button type="button" className="button" onClick={() => openMeetingLink(page)}>
            Open on GitHub
          </button>
        )}
      </header>
      <p className="issue-meta">
        <span className={`issue-state ${shownState.toLowerCase()}`}>{shownState}</span>
        <span className="muted">
          {" "}
          {owner}/{repo}
          {issue.user !== null ? ` · opened by ${issue.user.login}` : ""} · {when(issue.created_at)}
        </span>
      </p>
      {(issue.labels ?? []).length > 0 && (
        <p className="ticket-labels" aria-label="Labels">
          {(issue.labels ?? []).map((label) => (
            <span key={label.id} className="ticket-label">
              {label.name}
            </span>
          ))}
        </p>
      )}
      <div className="issue-body">{issue.body !== null && issue.body.trim() !== "" ? issue.body : <span className="muted">No description.</span>}</div>
      <section aria-labelledby="issue-comments">
        <h2 id="issue-comments" className="subheading">
          Comments{comments !== null && comments.length > 0 ? ` (${comments.length}${issue.comments !== null && issue.comments > comments.length ? ` of ${issue.comments}` : ""})` : ""}
        </h2>
        {comments === null ? (
          <p className="muted">The comments could not be read.</p>
        ) : comments.length === 0 ? (
          <p className="muted">No comments.</p>
        ) : (
          <ol className="issue-comments">
            {comments.map((comment) => (
              <li key={comment.id} className="issue-comment">
                <p className="muted">
                  {comment.user?.login ?? "Someone"} · {when(comment.created_at)}
                </p>
                <div className="issue-body">{comment.body ?? ""}</div>
              </li>
            ))}
          </ol>
        )}
      </section>
    </article>
  );
}
