import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    // Served under a CSP without inline script: keep every script in a file.
    assetsInlineLimit: 0,
    rolldownOptions: {
      // bridge.ts is also an entry of its own under a stable name, so that end-to-end tests can
      // import the page's very bridge instance with `import("/assets/bridge.js")`.
      // The live journal is one too, so that they can exercise its SQL against the real database,
      // and so are the generated bindings, so that they can call commands as the front end does.
      input: { index: "index.html", bridge: "src/bridge.ts", journal: "src/capture/journal.ts", bindings: "src/bindings.ts" },
      preserveEntrySignatures: "exports-only",
      output: {
        entryFileNames: (chunk) => (["bridge", "journal", "bindings"].includes(chunk.name) ? `assets/${chunk.name}.js` : "assets/[name]-[hash].js"),
      },
    },
  },
  test: {
    environment: "node",
    include: ["src/**/*.test.ts"],
  },
});
