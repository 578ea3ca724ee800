// A session the user just made (New session, "/app/new") opens with its title focused, ready to be
// named; any other opening of a session page leaves the focus where the user put it.

let newlyMade: string | null = null;

/** Called before moving to the page of the session just made. */
export function focusTitleOnOpen(sessionId: string): void {
  newlyMade = sessionId;
}

/** Whether the title of this session's page is to take the focus now; answers true once. */
export function takeTitleFocus(sessionId: string): boolean {
  if (newlyMade !== sessionId) return false;
  newlyMade = null;
  return true;
}
