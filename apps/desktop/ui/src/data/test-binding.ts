// For tests: a fake database's answer to the read of the library's workspace binding.

import { forgetBoundWorkspace, WORKSPACE_BINDING_SETTING } from "./workspace";
import type { Row } from "./db";

export const BOUND_WORKSPACE = "ws-bound";

/** The binding's row when `params` ask for it, else null (the fake answers the statement itself). */
export function bindingRows(params: unknown[], workspaceId = BOUND_WORKSPACE): Row[] | null {
  return params[0] === WORKSPACE_BINDING_SETTING ? [{ workspace_id: workspaceId }] : null;
}

export { forgetBoundWorkspace };
