import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// The host carries dist/ inside its executable and serves it at the origin's
// root, so every reference is absolute and every file but index.html lives
// under /assets/ with a content hash in its name.
export default defineConfig({
  base: "/",
  publicDir: false,
  plugins: [react(), tailwindcss()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    assetsInlineLimit: 4096,
    sourcemap: false,
    // The polyfill would add a helper that no file of the set needs.
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        // Equal files are emitted once under one of their names; the shared
        // battle sheet is the quake picture, so it carries that name.
        assetFileNames: (info) =>
          info.names?.includes("quake.png") ? "assets/quake-[hash][extname]" : "assets/[name]-[hash][extname]",
        inlineDynamicImports: true,
      },
    },
  },
  test: {
    environment: "jsdom",
    globals: true,
    // News dates are local calendar days; pin a zone east of UTC so the
    // day-boundary cases mean something.
    env: { TZ: "Europe/Warsaw" },
    setupFiles: ["./src/test/setup.ts"],
    include: ["src/**/*.test.{ts,tsx}"],
    css: false,
  },
});
