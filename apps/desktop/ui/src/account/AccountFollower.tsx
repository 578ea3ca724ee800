// The main window's account, read at load.

import { useEffect } from "react";
import { loadAccount } from "./account";

export function AccountFollower() {
  useEffect(() => void loadAccount(), []);
  return null;
}
