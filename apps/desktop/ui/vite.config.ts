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
      input: { index: "index.html", bridge: "src/bridge.ts" },
      preserveEntrySignatures: "exports-only",
      output: {
        entryFileNames: (chunk) => (chunk.name === "bridge" ? "assets/bridge.js" : "assets/[name]-[hash].js"),
      },
    },
  },
  test: {
    environment: "node",
    include: ["src/**/*.test.ts"],
  },
});
