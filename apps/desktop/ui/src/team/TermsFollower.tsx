// At the start of the main window: an enrolled device whose accepted terms have not reached the team
// backend reports them (once per run; the Team section reports after an enrolment itself).

import { useEffect, useRef } from "react";
import { brevantoCommands } from "../bindings";
import { useSettings } from "../data/settings";
import { reportTerms, termsReportDue } from "./terms";

export function TermsFollower() {
  const [settings] = useSettings();
  const tried = useRef(false);
  const document = settings.status === "ready" ? settings.document : null;
  useEffect(() => {
    if (document === null || tried.current || !termsReportDue(document)) return;
    tried.current = true;
    void brevantoCommands.status().then((answer) => {
      if (answer.status === "ok" && answer.data.enrolled && !answer.data.blocked) return reportTerms(document);
    }, (reason: unknown) => console.warn("The team status was not read", reason));
  }, [document]);
  return null;
}
