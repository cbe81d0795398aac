import { defineConfig, type Plugin } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { viteSingleFile } from 'vite-plugin-singlefile';

// The dev server shows the page without the program: the page tests' fake program is loaded
// before the page's own script. The carried page's policy allows no script file and no
// connection, so here it also lets in the server's modules and its reload socket.
function fakeProgram(): Plugin {
  return {
    name: 'tavrin-fake-program',
    apply: 'serve',
    transformIndexHtml(html) {
      return html
        .replace("script-src 'unsafe-inline'", "script-src 'self' 'unsafe-inline'")
        .replace("connect-src 'none'", "connect-src 'self' ws:")
        .replace(
          '<script type="module" src="/src/main.ts">',
          '<script type="module" src="/tests/page/dev.mjs"></script>\n    $&',
        );
    },
  };
}

// One self-contained HTML file: the program carries it and loads it as a string,
// so nothing may be fetched from a second file.
export default defineConfig({
  plugins: [svelte(), viteSingleFile(), fakeProgram()],
  build: {
    target: 'es2020',
    outDir: 'dist',
    emptyOutDir: true,
    reportCompressedSize: false,
  },
  test: {
    include: ['tests/unit/**/*.test.ts'],
    environment: 'node',
  },
});
