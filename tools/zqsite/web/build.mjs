// Bundles the dashboard into static files: index.html, app.js (plus the plan's
// chunk, loaded only when the plan is opened) and app.css.
// Usage: node build.mjs [OUTDIR]   (default: dist/)
import * as esbuild from 'esbuild';
import { cpSync, mkdirSync, rmSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const out = resolve(process.argv[2] || resolve(here, 'dist'));

rmSync(out, { recursive: true, force: true });
mkdirSync(out, { recursive: true });

await esbuild.build({
  entryPoints: { app: resolve(here, 'src/main.js') },
  outdir: out,
  bundle: true,
  splitting: true,
  format: 'esm',
  minify: true,
  target: ['chrome109', 'firefox115'],
  chunkNames: 'chunk-[hash]',
  // Leaflet's stylesheet names a few small images; inlining them keeps
  // every byte of the page in files zqsite serves itself.
  loader: { '.png': 'dataurl', '.svg': 'dataurl', '.json': 'json' },
  legalComments: 'eof',
  logLevel: 'warning',
});
cpSync(resolve(here, 'src/index.html'), resolve(out, 'index.html'));
