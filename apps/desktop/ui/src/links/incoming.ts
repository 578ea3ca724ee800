// Links of the app's schemes and the callback server's callbacks: those queued before the main window
// loaded (a launch link) are drained once, later ones arrive as events. Each kind goes to its handler;
// a share-open is taken from its queue and answered with a notice, as no service serves shared notes.

import { useSyncExternalStore } from "react";
import { deeplink2Commands, deeplink2Events, type AuthCallbackSearch, type DeepLink, type IntegrationCallbackSearch } from "../bindings";

export const SHARED_NOTES_UNSUPPORTED = "Shared notes can't be opened in this version.";

export type LinkHandlers = {
  auth: (search: Partial<AuthCallbackSearch>) => void;
  integration: (search: IntegrationCallbackSearch) => void;
  onboardingDemoComplete: () => void;
  shareOpen: () => void;
};

export function dispatchDeepLink(link: DeepLink, handlers: LinkHandlers): void {
  switch (link.to) {
    case "/auth/callback":
      return handlers.auth(link.search);
    case "/integration/callback":
      return handlers.integration(link.search);
    case "/onboarding-demo/complete":
      return handlers.onboardingDemoComplete();
  }
}

export type LinkQueues = {
  takePendingDeepLinks: () => Promise<DeepLink[]>;
  listPendingShareOpens: () => Promise<string[]>;
  takePendingShareOpen: (pendingId: string) => Promise<unknown>;
  onDeepLink: (handler: (link: DeepLink) => void) => () => void;
  onShareOpenPending: (handler: (pendingId: string) => void) => () => void;
};

const bridgeQueues: LinkQueues = {
  takePendingDeepLinks: deeplink2Commands.takePendingDeepLinks,
  listPendingShareOpens: deeplink2Commands.listPendingShareOpens,
  takePendingShareOpen: deeplink2Commands.takePendingShareOpen,
  onDeepLink: (handler) => deeplink2Events.deepLinkEvent((event) => handler(event.payload)),
  onShareOpenPending: (handler) => deeplink2Events.shareOpenPendingEvent((event) => handler(event.payload.pending_id)),
};

/** Listens first, then drains the queues, so that no link falls between the two. */
export function followIncomingLinks(handlers: LinkHandlers, queues: LinkQueues = bridgeQueues): () => void {
  const takeShare = (pendingId: string) =>
    queues.takePendingShareOpen(pendingId).then(
      (request) => {
        if (request !== null) handlers.shareOpen();
      },
      () => console.warn("A shared-notes link could not be taken"),
    );
  const stopLinks = queues.onDeepLink((link) => dispatchDeepLink(link, handlers));
  const stopShares = queues.onShareOpenPending((pendingId) => void takeShare(pendingId));
  void queues.takePendingDeepLinks().then(
    (links) => links.forEach((link) => dispatchDeepLink(link, handlers)),
    () => console.warn("The links that launched the app could not be read"),
  );
  void queues.listPendingShareOpens().then(
    (ids) => ids.forEach((id) => void takeShare(id)),
    () => console.warn("The shared-notes links that launched the app could not be read"),
  );
  return () => {
    stopLinks();
    stopShares();
  };
}

/** The window's notice about a link it cannot act on, until dismissed. */
let notice: string | null = null;
const listeners = new Set<() => void>();

export function setLinkNotice(text: string | null): void {
  notice = text;
  listeners.forEach((listener) => listener());
}

export function useLinkNotice(): string | null {
  return useSyncExternalStore(
    (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    () => notice,
  );
}

/** The onboarding page's step forward when its demo reports completion (no page listens elsewhere). */
export const ONBOARDING_DEMO_COMPLETE = "brevanto:onboarding-demo-complete";
