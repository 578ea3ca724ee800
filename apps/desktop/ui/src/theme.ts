// The colour scheme: the `general.theme` setting ("light", "dark", or "system" to follow the
// system). The last applied choice is kept in local storage, the front end's only state of its own,
// so that the next page load paints in it before the settings arrive.

export type ThemeChoice = "light" | "dark" | "system";

const STORAGE_KEY = "brevanto.theme";

export function themeChoice(value: unknown): ThemeChoice {
  return value === "light" || value === "dark" ? value : "system";
}

function systemPrefersDark(): boolean {
  return window.matchMedia?.("(prefers-color-scheme: dark)").matches ?? false;
}

export function resolvedScheme(choice: ThemeChoice): "light" | "dark" {
  return choice === "system" ? (systemPrefersDark() ? "dark" : "light") : choice;
}

let current: ThemeChoice = "system";

function paint(): void {
  document.documentElement.dataset.theme = resolvedScheme(current);
  document.documentElement.style.colorScheme = resolvedScheme(current);
}

export function applyTheme(choice: ThemeChoice): void {
  current = choice;
  try {
    localStorage.setItem(STORAGE_KEY, choice);
  } catch {
    // Storage may be unavailable; the setting still applies for this page.
  }
  paint();
}

/** Paints the stored choice at once and follows system changes while the choice is "system". */
export function installTheme(): void {
  let stored: string | null = null;
  try {
    stored = localStorage.getItem(STORAGE_KEY);
  } catch {
    stored = null;
  }
  current = themeChoice(stored);
  paint();
  window.matchMedia?.("(prefers-color-scheme: dark)").addEventListener("change", () => {
    if (current === "system") paint();
  });
}
