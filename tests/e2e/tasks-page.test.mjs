// The tasks page end to end, signed in, against tests/e2e/fake-cloud.mjs (the cloud API, with a GitHub
// and a Linear connection) and a GitHub fake on 127.0.0.1 (settings.json `hosts`): a session the cloud
// API refuses with 401 is refreshed once and the listing goes on; a repository's tickets come in two
// pages ("Load more" carries the cursor); a GitHub issue shows its state, labels, body and comments as
// text; a Linear team's tickets are searched.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { startFakeCloud } from "./fake-cloud.mjs";
import { startRecordingServer } from "./fake-rest.mjs";
import { eventually, invokeConfirmed, invokeInPage, photograph, startWithConnectedPage, watchErrors, withRemoteHosts } from "./harness.mjs";

const person = (name) => ({ id: name, name, email: null, avatar_url: null });
const ticket = (provider, collection, number, title, extra = {}) => ({
  provider,
  kind: "issue",
  id: `${provider}-${number}`,
  number,
  collection,
  title,
  state: "open",
  assignees: [],
  labels: [],
  url: `https://example.com/${provider}/${number}`,
  created_at: "2026-01-02T10:00:00Z",
  updated_at: "2026-01-03T10:00:00Z",
  raw: "{}",
  ...extra,
});
const site = { id: "r1", name: "acme/site", key: "acme/site", url: "https://github.com/acme/site" };
const eng = { id: "team-eng", name: "Engineering", key: "ENG" };
const githubUser = (login) => ({ id: login.length, login, avatar_url: null, html_url: `https://github.com/${login}` });

describe("the tasks page", () => {
  let cloud;
  let github;
  let session;
  let page;
  const errors = [];

  before(async () => {
    cloud = await startFakeCloud(
      {
        "/ticket/github/list-repos": () => ({ items: [site] }),
        "/ticket/github/list-tickets": (request) =>
          request?.cursor === "page-2"
            ? { items: [ticket("github", site, 3, "Footer overlaps on small screens")] }
            : {
                items: [
                  ticket("github", site, 1, "Header <b>jumps</b> on scroll", { labels: [{ id: "l1", name: "bug", color: "d73a4a" }], assignees: [person("grace")] }),
                  ticket("github", site, 2, "Dark mode for the docs", { state: "in_progress", state_detail: "In review" }),
                ],
                next_cursor: "page-2",
              },
        "/ticket/linear/list-teams": () => ({ items: [eng] }),
        "/ticket/linear/list-tickets": (request) => ({
          items: (request?.query ? [ticket("linear", eng, 12, "Search is slow")] : [ticket("linear", eng, 11, "Onboarding copy"), ticket("linear", eng, 12, "Search is slow")]),
        }),
      },
      {
        refreshTokens: ["r1"],
        connections: [
          { connection_id: "gh-1", integration_id: "github" },
          { connection_id: "lin-1", integration_id: "linear" },
        ],
      },
    );
    github = await startRecordingServer((request, _record, _body, reply) => {
      if (request.url === "/repos/acme/site/issues/1") {
        return reply.json(200, {
          id: 101,
          number: 1,
          title: "Header <b>jumps</b> on scroll",
          body: "Steps:\n1. Open <script>alert(1)</script>\n2. Scroll",
          state: "open",
          state_reason: null,
          html_url: "https://github.com/acme/site/issues/1",
          url: "https://api.github.com/repos/acme/site/issues/1",
          user: githubUser("ada"),
          assignees: [],
          labels: [{ id: 7, name: "bug", color: "d73a4a", description: null }],
          milestone: null,
          pull_request: null,
          locked: false,
          comments: 2,
          created_at: "2026-01-02T10:00:00Z",
          updated_at: "2026-01-03T10:00:00Z",
          closed_at: null,
          closed_by: null,
          draft: null,
        });
      }
      if (request.url === "/repos/acme/site/issues/1/comments?per_page=100") {
        return reply.json(200, [
          { id: 1, body: "Seen on Firefox too.", user: githubUser("grace"), created_at: "2026-01-02T11:00:00Z", updated_at: "2026-01-02T11:00:00Z", html_url: "https://github.com/acme/site/issues/1#c1" },
          { id: 2, body: "Fixed by **#4**", user: githubUser("linus"), created_at: "2026-01-03T09:00:00Z", updated_at: "2026-01-03T09:00:00Z", html_url: "https://github.com/acme/site/issues/1#c2" },
        ]);
      }
      reply.json(404, { message: "Not Found" });
    });
    session = await startWithConnectedPage({}, {
      prepareHome: withRemoteHosts({ cloud_api_base: cloud.baseUrl, sign_in_base: cloud.baseUrl, github_api_base: github.baseUrl }),
    });
    page = session.page;
    watchErrors(page, errors);
    const record = { access_token: "access-tasks", refresh_token: "r1", token_type: "bearer", expires_at: Math.floor(Date.now() / 1000) + 3600, user: { id: "user-1", email: "ada@example.com" } };
    assert.deepEqual(await invokeConfirmed(page, session.app, "plugin:auth|set_item", { key: "sb-127-auth-token", value: JSON.stringify(record) }, "Sign in to another account?"), { resolved: null });
    await page.reload();
    await page.locator('.status[data-state="connected"]').waitFor();
  });

  after(async () => {
    await session?.close();
    await cloud?.stop();
    await github?.stop();
  });

  const nav = (name) => page.getByRole("navigation", { name: "Main" }).getByRole("link", { name, exact: true }).click();
  const ticketCalls = () => cloud.requests.filter((request) => request.url.startsWith("/ticket/"));

  it("lists the connections' repositories and teams, refreshing a session the cloud API refused", async () => {
    const start = cloud.requests.length;
    cloud.expire("access-tasks");
    await nav("Tasks");
    await page.getByRole("region", { name: "GitHub" }).getByRole("link", { name: "acme/site" }).waitFor();
    await page.getByRole("region", { name: "Linear" }).getByRole("link", { name: "Engineering" }).waitFor();
    // One refresh, however many calls the old bearer had under way; each refused call made again with the new one.
    const since = cloud.requests.slice(start);
    const fresh = `Bearer ${cloud.sessions[0]?.access_token}`;
    assert.equal(cloud.sessions.length, 1);
    assert.deepEqual(since.filter((request) => request.url === "/token").map((request) => request.json), [{ grant_type: "refresh_token", refresh_token: "r1" }]);
    const refused = since.filter((request) => request.headers.authorization === "Bearer access-tasks");
    assert.ok(refused.length >= 1);
    for (const request of refused) assert.ok(since.some((again) => again.url === request.url && again.headers.authorization === fresh), request.url);
    assert.deepEqual(
      since.filter((request) => request.url === "/ticket/github/list-repos" && request.headers.authorization === fresh).map((request) => request.json),
      [{ connection_id: "gh-1" }],
    );
    await photograph(page, "tasks/trackers");
  });

  it("reads a repository's tickets in two pages", async () => {
    await page.getByRole("link", { name: "acme/site" }).click();
    await page.getByRole("heading", { name: "acme/site" }).waitFor();
    const tickets = page.getByRole("list", { name: "Tickets" });
    await tickets.getByRole("link", { name: "#1 Header <b>jumps</b> on scroll" }).waitFor();
    assert.equal(await tickets.getByRole("listitem").count(), 2);
    await tickets.getByText("In review").waitFor();
    await photograph(page, "tasks/tickets-first-page");
    await page.getByRole("button", { name: "Load more" }).click();
    await tickets.getByRole("link", { name: "#3 Footer overlaps on small screens" }).waitFor();
    assert.equal(await tickets.getByRole("listitem").count(), 3);
    assert.equal(await page.getByRole("button", { name: "Load more" }).count(), 0);
    assert.deepEqual(
      ticketCalls().filter((request) => request.url === "/ticket/github/list-tickets").map((request) => request.json),
      [
        { connection_id: "gh-1", owner: "acme", repo: "site" },
        { connection_id: "gh-1", cursor: "page-2", owner: "acme", repo: "site" },
      ],
    );
    await photograph(page, "tasks/tickets");
  });

  it("shows a GitHub issue with its comments, all as text", async () => {
    await page.getByRole("link", { name: "#1 Header <b>jumps</b> on scroll" }).click();
    const issue = page.getByRole("article", { name: "Issue 1" });
    await issue.getByRole("heading", { name: /Header <b>jumps<\/b> on scroll/ }).waitFor();
    await issue.getByText("Open", { exact: true }).waitFor();
    await issue.getByLabel("Labels").getByText("bug").waitFor();
    await issue.getByText("Seen on Firefox too.").waitFor();
    await issue.getByText("Fixed by **#4**").waitFor();
    assert.match(await issue.textContent(), /<script>alert\(1\)<\/script>/);
    assert.equal(await page.locator(".github-issue b, .github-issue script, .github-issue strong").count(), 0);
    assert.deepEqual([...new Set(github.requests.map((request) => request.url))].sort(), ["/repos/acme/site/issues/1", "/repos/acme/site/issues/1/comments?per_page=100"]);
    assert.ok(github.requests.every((request) => request.headers.authorization === undefined));
    await photograph(page, "tasks/github-issue");
    await page.getByRole("link", { name: "acme/site" }).click();
    await page.getByRole("heading", { name: "acme/site" }).waitFor();
  });

  it("searches a Linear team's tickets", async () => {
    await nav("Tasks");
    await page.getByRole("link", { name: "Engineering" }).click();
    const tickets = page.getByRole("list", { name: "Tickets" });
    await tickets.getByText("#11 Onboarding copy").waitFor();
    await page.getByRole("searchbox", { name: "Search this team's tickets" }).fill("slow");
    await eventually(async () => (await tickets.getByRole("listitem").count()) === 1, "the one ticket that matches");
    await tickets.getByText("#12 Search is slow").waitFor();
    const searched = ticketCalls().filter((request) => request.url === "/ticket/linear/list-tickets").map((request) => request.json);
    assert.deepEqual(searched.at(-1), { connection_id: "lin-1", query: "slow", team_id: "team-eng" });
    assert.deepEqual(errors, []);
  });
});
