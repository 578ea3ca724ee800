import { describe, expect, it, vi } from "vitest";
import type { DeepLink } from "../bindings";
import { followIncomingLinks, type LinkHandlers, type LinkQueues } from "./incoming";

const auth: DeepLink = { to: "/auth/callback", search: { access_token: "", refresh_token: "", code: "c", state: "s" } };
const integration: DeepLink = { to: "/integration/callback", search: { integration_id: "google-calendar", status: "success", disconnected_connection_id: null, return_to: null } };
const demo: DeepLink = { to: "/onboarding-demo/complete", search: {} };

function fakeQueues(launchLinks: DeepLink[], launchShares: string[], taken: Record<string, unknown>) {
  let onLink: ((link: DeepLink) => void) | null = null;
  let onShare: ((id: string) => void) | null = null;
  const order: string[] = [];
  const queues: LinkQueues = {
    takePendingDeepLinks: () => (order.push("drain"), Promise.resolve(launchLinks)),
    listPendingShareOpens: () => Promise.resolve(launchShares),
    takePendingShareOpen: (id) => Promise.resolve(taken[id] ?? null),
    onDeepLink: (handler) => (order.push("listen"), (onLink = handler), () => (onLink = null)),
    onShareOpenPending: (handler) => ((onShare = handler), () => (onShare = null)),
  };
  return { queues, order, link: (l: DeepLink) => onLink?.(l), share: (id: string) => onShare?.(id) };
}

const handlers = (): LinkHandlers & Record<string, ReturnType<typeof vi.fn>> => ({ auth: vi.fn(), integration: vi.fn(), onboardingDemoComplete: vi.fn(), shareOpen: vi.fn() });

describe("incoming links", () => {
  it("listens before it drains, and sends each kind, queued or live, to its handler", async () => {
    const fake = fakeQueues([auth, demo], [], {});
    const h = handlers();
    const stop = followIncomingLinks(h, fake.queues);
    await Promise.resolve();
    expect(fake.order).toEqual(["listen", "drain"]);
    fake.link(integration);
    await vi.waitFor(() => expect(h.onboardingDemoComplete).toHaveBeenCalledTimes(1));
    expect(h.auth).toHaveBeenCalledWith(auth.search);
    expect(h.integration).toHaveBeenCalledWith(integration.search);
    stop();
    fake.link(auth);
    expect(h.auth).toHaveBeenCalledTimes(1);
  });

  it("takes each share-open and gives one notice per request taken, none for one already gone", async () => {
    const fake = fakeQueues([], ["p1", "gone"], { p1: { mode: "account", share_id: "s1" }, p2: { mode: "handoff", request_id: "r" } });
    const h = handlers();
    followIncomingLinks(h, fake.queues);
    await vi.waitFor(() => expect(h.shareOpen).toHaveBeenCalledTimes(1));
    fake.share("p2");
    await vi.waitFor(() => expect(h.shareOpen).toHaveBeenCalledTimes(2));
  });
});
