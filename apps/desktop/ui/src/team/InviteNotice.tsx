import { tellInviteNotice, useInviteNotice } from "./invite-notice";

/** The invite answer's sentence above the page, with "Dismiss". */
export function InviteNotice() {
  const sentence = useInviteNotice();
  if (sentence === null) return null;
  return (
    <div className="notice-box invite-notice" role="alert">
      <p>{sentence}</p>
      <div className="form-actions">
        <button type="button" className="button subtle" onClick={() => tellInviteNotice(null)}>
          Dismiss
        </button>
      </div>
    </div>
  );
}
