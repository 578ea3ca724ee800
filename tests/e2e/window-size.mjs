// What the window-size suites look for in each Settings tab: its main button (a tab of switches and
// fields that save as they change has none). `below`: further down than a 600-pixel window shows at
// once, reached by scrolling the page.
export const SETTINGS_MAIN_BUTTONS = [
  // The suites export into a folder they keep before they come here: General offers to change it.
  { tab: "general", button: "Change…", below: true },
  { tab: "general", button: "Check for updates", below: true },
  { tab: "transcription", button: "Save key" },
  { tab: "dictation", button: "Apply" },
  { tab: "account", button: "Sign in" },
  { tab: "sync", button: "Save and connect" },
  { tab: "team", button: "Accept" },
  { tab: "advanced", button: "Reset local database…", below: true },
];
