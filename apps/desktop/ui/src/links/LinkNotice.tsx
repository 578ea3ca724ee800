// The notice about a link the window cannot act on (a shared-notes link), until dismissed.

import { setLinkNotice, useLinkNotice } from "./incoming";

export function LinkNotice() {
  const notice = useLinkNotice();
  if (notice === null) return null;
  return (
    <div className="app-notices" role="region" aria-label="Links">
      <div className="notice-box app-notice" role="status">
        <p>{notice}</p>
        <button type="button" className="button subtle" onClick={() => setLinkNotice(null)}>
          Dismiss
        </button>
      </div>
    </div>
  );
}
